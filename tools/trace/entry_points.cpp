// The nine transport functions the feature calls: each forwards
// unchanged to the next definition and, when tracing, times the call and
// has it recorded after it returned (query_tracking.cpp), so that only a
// small frame is on the feature's stack while the call runs.
#include "forwarding.hpp"
#include "query_tracking.hpp"
#include "tracer.hpp"

#define TRACE_EXPORT extern "C" __attribute__((visibility("default")))

namespace snmpd::trace {
namespace {

__attribute__((constructor)) void load() {
    find_next_definitions();
    if (start_tracing()) __atomic_store_n(&tracing, 1, __ATOMIC_RELAXED);
}

// At exit (and at an unload): a timeline gets its closing with what it
// has to say; the other formats have nothing left to write.
__attribute__((destructor)) void unload() {
    if (on() && out_format == format::trace_events) finish_trace_events();
}

}  // namespace
}  // namespace snmpd::trace

using namespace snmpd::trace;

TRACE_EXPORT int32_t cmi_req_resp(uint32_t opcode, uint32_t op_kind, const void* req, void** resp,
                                  uint32_t* req_len, const char* str1, const char* str2, uint32_t sap,
                                  mts_handle handle, uint32_t timeout) {
    const auto f = forward(next.cmi_req_resp, "cmi_req_resp");
    if (!on()) return f(opcode, op_kind, req, resp, req_len, str1, str2, sap, handle, timeout);
    // The caller sets the length word before the call and does not read it
    // after; the transport's view is the one before.
    const std::uint32_t length = req_len != nullptr ? *req_len : 0;
    const clock_reading t = now();
    const int32_t result = f(opcode, op_kind, req, resp, req_len, str1, str2, sap, handle, timeout);
    const std::uint32_t elapsed = since(t);
    record_req_resp(opcode, op_kind, req, resp, req_len, str1, str2, sap, handle, timeout, length, t, elapsed,
                    result);
    return result;
}

TRACE_EXPORT int32_t cmi_send_request(uint32_t opcode, uint32_t op_kind, const void* req, uint32_t req_len,
                                      const char* str1, const char* str2, const mts_addr* dest, mts_handle handle,
                                      mts_msg* msg) {
    const auto f = forward(next.cmi_send_request, "cmi_send_request");
    if (!on()) return f(opcode, op_kind, req, req_len, str1, str2, dest, handle, msg);
    const clock_reading t = now();
    const int32_t result = f(opcode, op_kind, req, req_len, str1, str2, dest, handle, msg);
    const std::uint32_t elapsed = since(t);
    record_send_request(opcode, op_kind, req, req_len, str1, str2, dest, handle, msg, t, elapsed, result);
    return result;
}

TRACE_EXPORT int32_t mts_send(mts_handle handle, const mts_addr* dest, uint32_t opcode, const void* payload,
                              uint32_t payload_len, mts_msg* msg, uint32_t arg7, uint32_t arg8) {
    const auto f = forward(next.mts_send, "mts_send");
    if (!on()) return f(handle, dest, opcode, payload, payload_len, msg, arg7, arg8);
    const clock_reading t = now();
    const int32_t result = f(handle, dest, opcode, payload, payload_len, msg, arg7, arg8);
    const std::uint32_t elapsed = since(t);
    record_send(handle, dest, opcode, payload, payload_len, msg, arg7, arg8, t, elapsed, result);
    return result;
}

TRACE_EXPORT uint32_t mts_rr_token_get(const mts_msg* msg) {
    const auto f = forward(next.mts_rr_token_get, "mts_rr_token_get");
    if (!on()) return f(msg);
    const clock_reading t = now();
    const uint32_t token = f(msg);
    record_token_get(msg, t, since(t), token);
    return token;
}

TRACE_EXPORT int32_t mts_recv(mts_handle handle, mts_msg* msg, mts_recv_opts* opts) {
    const auto f = forward(next.mts_recv, "mts_recv");
    if (!on()) return f(handle, msg, opts);
    const clock_reading t = now();
    const int32_t result = f(handle, msg, opts);
    record_recv(handle, msg, opts, t, since(t), result);
    return result;
}

TRACE_EXPORT void* mts_payload_get(const mts_msg* msg) {
    const auto f = forward(next.mts_payload_get, "mts_payload_get");
    if (!on()) return f(msg);
    const clock_reading t = now();
    void* payload = f(msg);
    record_payload_read(snmpd::decode::transport_fn::mts_payload_get, msg, payload, 0, t, since(t));
    return payload;
}

TRACE_EXPORT uint32_t mts_payload_size(const mts_msg* msg) {
    const auto f = forward(next.mts_payload_size, "mts_payload_size");
    if (!on()) return f(msg);
    const clock_reading t = now();
    const uint32_t size = f(msg);
    record_payload_read(snmpd::decode::transport_fn::mts_payload_size, msg, nullptr, size, t, since(t));
    return size;
}

TRACE_EXPORT void mts_drop(mts_handle handle, mts_msg* msg) {
    const auto f = forward(next.mts_drop, "mts_drop");
    if (!on()) return f(handle, msg);
    const clock_reading t = now();
    f(handle, msg);
    record_drop(handle, msg, t, since(t));
}

TRACE_EXPORT int32_t sysmgr_heartbeat(int32_t arg) {
    const auto f = forward(next.sysmgr_heartbeat, "sysmgr_heartbeat");
    if (!on()) return f(arg);
    const clock_reading t = now();
    const int32_t result = f(arg);
    record_heartbeat(arg, t, since(t), result);
    return result;
}
