/* The public header compiles on its own. */
#include "header_checks.h"
#include "snmpd_client.h"
