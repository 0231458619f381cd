// The nine next definitions, looked up once at load.
#include "forwarding.hpp"

namespace snmpd::trace {

next_definitions next;

namespace {

template <class F>
void find_next(F& slot, const char* name) {
    // A process that never calls the transport (a shell started under the
    // wrapper) has no next definition; only a call would need one.
    __atomic_store_n(&slot, reinterpret_cast<F>(dlsym(RTLD_NEXT, name)), __ATOMIC_RELAXED);
}

}  // namespace

void find_next_definitions() {
    find_next(next.cmi_req_resp, "cmi_req_resp");
    find_next(next.cmi_send_request, "cmi_send_request");
    find_next(next.mts_send, "mts_send");
    find_next(next.mts_rr_token_get, "mts_rr_token_get");
    find_next(next.mts_recv, "mts_recv");
    find_next(next.mts_payload_get, "mts_payload_get");
    find_next(next.mts_payload_size, "mts_payload_size");
    find_next(next.mts_drop, "mts_drop");
    find_next(next.sysmgr_heartbeat, "sysmgr_heartbeat");
}

}  // namespace snmpd::trace
