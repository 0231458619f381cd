/* The public header compiles on its own. */
#include "snmpd_client.h"
#include "header_checks.h"
