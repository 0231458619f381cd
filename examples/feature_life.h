/* feature_life.h - a feature's whole life through the snmpd client library,
 * walked against the stand-in's simulated daemon, printed as a table. */
#ifndef FEATURE_LIFE_H
#define FEATURE_LIFE_H

#include <stdint.h>

#include "snmpd_client.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The endpoint handle the walk uses. */
#define FEATURE_LIFE_HANDLE 1

/* The daemon reachable: register, map, load, lock, set and read, update,
 * report, query, unlock, deregister. Returns the number of calls whose
 * status was not the one the walk expects (0 when all went as planned). */
int feature_life_walk(void);

/* The fault side: the daemon unreachable, then undelivered requests, a
 * lost reply, short and oversized replies. Returns as feature_life_walk. */
int feature_life_faults(void);

/* "SNMP_STATUS_NOT_DELIVERED", "MTS_SIM_BUSY", ... or "status" for a value
 * that has no name. */
const char *feature_life_status_name(int32_t status);

#ifdef __cplusplus
}
#endif

#endif /* FEATURE_LIFE_H */
