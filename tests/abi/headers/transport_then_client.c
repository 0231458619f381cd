/* Both headers in one unit, the transport first. */
#include "header_checks.h"
#include "mts_transport.h"
#include "snmpd_client.h"
