/* Both headers in one unit, the transport first. */
#include "mts_transport.h"
#include "snmpd_client.h"
#include "header_checks.h"
