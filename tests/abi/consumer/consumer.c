/* A feature built against the installed tree: it registers, reads the
 * reply of an asynchronous registration and deregisters, through the
 * transport stand-in (every call answered with 0). */
#include <stdio.h>

#include "mts_transport.h"
#include "snmpd_client.h"

int main(void) {
    const mts_handle handle = 7;
    uint32_t token = 0;
    int32_t registered = snmp_register_feature(handle, "consumer");
    int32_t sent = snmp_register_feature_async(handle, "consumer", &token);
    int32_t deregistered = snmp_deregister_feature(handle, "consumer");
    if (registered != SNMP_STATUS_SUCCESS || sent != SNMP_STATUS_SUCCESS || token == 0 ||
        deregistered != SNMP_STATUS_SUCCESS) {
        printf("consumer: unexpected results %d %d %u %d\n", (int)registered, (int)sent, (unsigned)token,
               (int)deregistered);
        return 1;
    }
    printf("consumer: registered, token %u, deregistered\n", (unsigned)token);
    printf("consumer: snmpd_client version %d.%d.%d\n", SNMPD_CLIENT_VERSION_MAJOR, SNMPD_CLIENT_VERSION_MINOR,
           SNMPD_CLIENT_VERSION_PATCH);
    return 0;
}
