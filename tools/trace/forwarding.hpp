// The next definition of each of the nine transport functions (the
// platform's, or the stand-in's): found at load, or at the first call
// that comes before the tracer's own initialisation.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include "mts_transport.h"
#include "tracer.hpp"

namespace snmpd::trace {

using cmi_req_resp_fn = decltype(&::cmi_req_resp);
using cmi_send_request_fn = decltype(&::cmi_send_request);
using mts_send_fn = decltype(&::mts_send);
using mts_rr_token_get_fn = decltype(&::mts_rr_token_get);
using mts_recv_fn = decltype(&::mts_recv);
using mts_payload_get_fn = decltype(&::mts_payload_get);
using mts_payload_size_fn = decltype(&::mts_payload_size);
using mts_drop_fn = decltype(&::mts_drop);
using sysmgr_heartbeat_fn = decltype(&::sysmgr_heartbeat);

struct next_definitions {
    cmi_req_resp_fn cmi_req_resp;
    cmi_send_request_fn cmi_send_request;
    mts_send_fn mts_send;
    mts_rr_token_get_fn mts_rr_token_get;
    mts_recv_fn mts_recv;
    mts_payload_get_fn mts_payload_get;
    mts_payload_size_fn mts_payload_size;
    mts_drop_fn mts_drop;
    sysmgr_heartbeat_fn sysmgr_heartbeat;
};
extern next_definitions next;  // NOLINT(bugprone-dynamic-static-initializers): zero-initialized

// Looks up all nine (at load).
void find_next_definitions();

// The next definition; looked up here when a call comes before the
// tracer's own initialisation (another library's constructor).
template <class F>
F forward(F& slot, const char* name) {
    F f = __atomic_load_n(&slot, __ATOMIC_RELAXED);
    if (f != nullptr) return f;
    f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    if (f != nullptr) {
        __atomic_store_n(&slot, f, __ATOMIC_RELAXED);
        return f;
    }
    // What the dynamic linker does with an unbound symbol.
    say("no definition of ", name, " after the tracer");
    _exit(127);
}

}  // namespace snmpd::trace
