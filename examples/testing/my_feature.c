/*
 * Brings a feature up by registering it and then mapping its instance, and takes it down in the
 * reverse order.
 */
#include "my_feature.h"

int32_t my_feature_start(mts_handle handle) {
    const int32_t registered = snmp_register_feature(handle, MY_FEATURE_NAME);
    if (registered != SNMP_STATUS_SUCCESS) return registered;
    const int32_t mapped =
        snmp_register_proto_instance_sap_map(handle, MY_FEATURE_NAME, MY_FEATURE_TAG, MY_FEATURE_SAP);
    if (mapped != SNMP_STATUS_SUCCESS) {
        (void)snmp_deregister_feature(handle, MY_FEATURE_NAME);
        return mapped;
    }
    return SNMP_STATUS_SUCCESS;
}

int32_t my_feature_stop(mts_handle handle) {
    (void)snmp_deregister_proto_instance_sap_map(handle, MY_FEATURE_NAME, MY_FEATURE_TAG);
    /* Runs even when the unmapping failed, so one refused step does not leave the other undone. */
    return snmp_deregister_feature(handle, MY_FEATURE_NAME);
}
