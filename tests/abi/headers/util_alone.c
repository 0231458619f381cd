/* The C companion header compiles on its own (it brings the public and the
 * transport header with it). */
#include "header_checks.h"
#include "snmpd_client_util.h"

HC_CHECK(SNMP_UTIL_FEATURE_REPLY != SNMP_UTIL_SAP_MAP_REPLY);
