/*
 * feature_skeleton: the main a feature should have. It opens its endpoint
 * (feature_endpoint.h: the one call that differs between the box and a
 * host), then does its work through the library alone, and says each
 * call's status; the program is the same whichever transport answers it.
 * The work here: register, map a protocol instance, load a MIB under the
 * configuration lock, deregister. Exit status 0 when every call succeeded,
 * 1 when one did not, 2 when no endpoint could be opened.
 */
#include <stdio.h>

#include "feature_endpoint.h"
#include "snmpd_client.h"
#include "snmpd_client_status.h"

#define FEATURE "skeleton"

static int failed = 0;

static void said(const char *call, int32_t status) {
    const char *name = snmp_status_name(status);
    printf("%-40s 0x%08x %s\n", call, (unsigned)status, name != NULL ? name : "");
    if (status != 0) failed = 1;
}

int main(void) {
    const mts_handle h = feature_open_endpoint();
    if (h <= 0) {
        fprintf(stderr, "feature_skeleton: no endpoint (%d)\n", (int)h);
        return 2;
    }
    const snmpd_lock_owner owner = {{0x534B4C54u, 1}};
    said("snmp_register_feature", snmp_register_feature(h, FEATURE));
    said("snmp_register_proto_instance_sap_map", snmp_register_proto_instance_sap_map(h, FEATURE, "port1", 7));
    said("snmpd_conf_lock", snmpd_conf_lock(h, &owner));
    said("snmp_load_asap_mib", snmp_load_asap_mib(h, "SKELETON-MIB"));
    said("snmpd_conf_unlock", snmpd_conf_unlock(h, &owner));
    said("snmp_deregister_feature", snmp_deregister_feature(h, FEATURE));
    fflush(stdout);
    feature_close_endpoint(h);
    return failed;
}
