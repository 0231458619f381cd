/* A program that never scripts the stand-in talks to the simulated daemon
 * from its first call: the daemon remembers the registration and refuses a
 * second one. */
#include <stdio.h>

#include "mts_sim.h"
#include "snmpd_client.h"

int main(void) {
    if (mts_sim_active() != 1) {
        puts("stand-in did not start in simulated mode");
        return 1;
    }
    const int32_t first = snmp_register_feature(7, "alpha");
    const int32_t second = snmp_register_feature(7, "alpha");
    if (first != 0 || second != MTS_SIM_EXISTS || !mts_sim_feature_registered("alpha")) {
        printf("unexpected: first 0x%08x, second 0x%08x\n", (unsigned)first, (unsigned)second);
        return 1;
    }
    puts("simulated by default");
    return 0;
}
