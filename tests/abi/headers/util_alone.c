/* The C companion header compiles on its own (it brings the public and the
 * transport header with it). */
#include "snmpd_client_util.h"
#include "header_checks.h"

HC_CHECK(SNMP_UTIL_FEATURE_REPLY != SNMP_UTIL_SAP_MAP_REPLY);
