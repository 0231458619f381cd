/* A feature registers with snmpd, reads the answer to an asynchronous
 * registration, and deregisters again. */
#include <stdio.h>

#include "mts_transport.h"
#include "snmpd_client.h"

int main(void) {
    const mts_handle handle = 1;
    const char *feature = "example-feature";

    int32_t status = snmp_register_feature(handle, feature);
    printf("snmp_register_feature(\"%s\") = 0x%08x\n", feature, (unsigned)status);

    uint32_t token = 0;
    status = snmp_register_feature_async(handle, feature, &token);
    printf("snmp_register_feature_async(\"%s\") = 0x%08x, token %u\n", feature, (unsigned)status,
           (unsigned)token);

    status = snmp_deregister_feature(handle, feature);
    printf("snmp_deregister_feature(\"%s\") = 0x%08x\n", feature, (unsigned)status);
    return status == SNMP_STATUS_SUCCESS ? 0 : 1;
}
