/* Both headers in one unit, the public one first. */
#include "snmpd_client.h"
#include "mts_transport.h"
#include "header_checks.h"
