// Compiled, not run, once per MODE_: "discarded" drops a lock status and
// "guard_unnamed" makes a lock guard that is not named (it would unlock at
// once); [[nodiscard]] turns both into errors under -Werror=unused-result
// -Werror=unused-value. "used" and "guard_named" are the same code keeping
// them, and compile; "helpers" uses a transport helper, there when the
// transport's declarations are on the include path.
#include "snmpd_client.hpp"

int check(mts_handle handle, const snmpd_lock_owner& owner) {
#if defined(MODE_discarded)
    snmpd::conf_lock(handle, owner);
    return 0;
#elif defined(MODE_guard_unnamed)
    snmpd::conf_lock_guard(handle, owner);
    return 0;
#elif defined(MODE_helpers)
    static_assert(SNMPD_CLIENT_HPP_TRANSPORT_HELPERS == 1);
    return snmpd::value(snmpd::await_reply(handle, owner.word[0], snmpd::reply_kind::feature));
#elif defined(MODE_guard_named)
    snmpd::conf_lock_guard guard(handle, owner);
    return guard.holds() ? 1 : 0;
#else
    return snmpd::value(snmpd::conf_lock(handle, owner));
#endif
}
