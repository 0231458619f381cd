/* The transport declarations compile on their own. */
#include "mts_transport.h"
#include "header_checks.h"
