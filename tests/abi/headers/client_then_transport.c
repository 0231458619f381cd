/* Both headers in one unit, the public one first. */
#include "header_checks.h"
#include "mts_transport.h"
#include "snmpd_client.h"
