/* my_feature.h - a small feature: it registers with snmpd and maps its one
 * protocol instance to its service access point. */
#ifndef MY_FEATURE_H
#define MY_FEATURE_H

#include "snmpd_client.h"

#define MY_FEATURE_NAME "my-feature"
#define MY_FEATURE_TAG  "main"
#define MY_FEATURE_SAP  40

/* Registers and maps. Returns 0, or the failing call's status; a feature
 * whose map fails deregisters again. */
int32_t my_feature_start(mts_handle handle);
/* Unmaps and deregisters; returns the deregistration's status. */
int32_t my_feature_stop(mts_handle handle);

#endif /* MY_FEATURE_H */
