/* The status names compile on their own, without the transport's
 * declarations; so do the simulated daemon's own. */
#include "header_checks.h"
#include "mts_sim_status.h"
#include "snmpd_client_status.h"

#ifdef MTS_TRANSPORT_H
#error "the status names pulled in the transport's declarations"
#endif

/* Both name functions are there where only these headers are seen. */
HC_CHECK(sizeof(snmp_status_name(SNMP_STATUS_SUCCESS)) == sizeof(const char *));
HC_CHECK(sizeof(mts_sim_own_status_name(MTS_SIM_BUSY)) == sizeof(const char *));
