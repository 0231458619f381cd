/* The transport declarations compile on their own. */
#include "header_checks.h"
#include "mts_transport.h"
