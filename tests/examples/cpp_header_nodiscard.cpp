// Compiled, not run: with DISCARD defined it drops a lock status, which
// [[nodiscard]] turns into an error under -Werror=unused-result; without it
// the same code compiles, so the failure is for that reason alone. It also
// shows that the header needs no more than C++17.
#include "snmpd_client.hpp"

int check(mts_handle handle, const snmpd_lock_owner& owner) {
#ifdef DISCARD
    snmpd::conf_lock(handle, owner);
    return 0;
#else
    return snmpd::value(snmpd::conf_lock(handle, owner));
#endif
}
