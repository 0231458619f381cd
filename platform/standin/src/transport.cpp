// The nine transport functions of mts_transport.h: each takes the mutex,
// records its arguments in a call, has the mode that answers now fill in
// the answer (or, for the functions about message records, reads the
// record), and logs the call with its result.
#include "mts_transport.h"
#include "standin_state.hpp"

using mts_standin::call;
using mts_standin::fn;
using mts_standin::detail::message;
using mts_standin::detail::message_registry;
using mts_standin::detail::state;
using mts_standin::detail::the_state;

namespace {

// Logs the call with `logged_as` as its result, and returns `result`.
template <class R>
R logged(state& s, call& c, R result, std::int64_t logged_as) {
    // The caller must hold the mutex, and must not rely on the contents of c afterwards, since
    // they are moved into the log.
    c.result = logged_as;
    s.log.push_back(std::move(c));
    // Pushed together with the log entry, so that the same index in both vectors means the same
    // call.
    s.log_time_us.push_back(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - s.started)
            .count());
    // The mutex is still held here, so a woken waiter that needs it goes on only once the
    // transport function has returned.
    s.call_logged.notify_all();
    return result;
}

// Logs the call with the result it got, and returns that result.
template <class R>
R logged(state& s, call& c, R result) {
    // Widening keeps the sign of the result type: an int32_t of -1 is passed on as -1, a uint32_t
    // of 0xFFFFFFFF as 4294967295.
    return logged(s, c, result, static_cast<std::int64_t>(result));
}

// A call about a message record: the record and the message it names.
call record_call(fn function, const mts_msg* msg) {
    call c;
    c.function = function;
    c.msg = msg;
    // The id is taken once and kept in the call, so the lookup that follows and the log entry
    // speak of the same message.
    c.message = message_registry::id_in(msg);
    return c;
}

mts_standin::bytes copy_bytes(const void* p, std::uint32_t n) {
    // Null with a length and an address with length 0 both give an empty copy. The call still
    // tells them apart, as it records address and length separately. Otherwise n bytes at p must
    // be readable.
    if (p == nullptr || n == 0) return {};
    const auto* b = static_cast<const unsigned char*>(p);
    return {b, b + n};
}

std::optional<std::string> copy_string(const char* s) {
    // Keeps a null argument distinct from an empty string, which is logged as a string of length
    // 0.
    if (s == nullptr) return std::nullopt;
    return std::string(s);
}

}  // namespace

extern "C" {

// NOLINTNEXTLINE(readability-non-const-parameter): the transport's declared signature
int32_t cmi_req_resp(uint32_t opcode, uint32_t op_kind, const void* req, void** resp, uint32_t* req_len,
                     const char* str1, const char* str2, uint32_t sap, mts_handle handle, uint32_t timeout) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    call c;
    c.function = fn::cmi_req_resp;
    c.opcode = opcode;
    c.op_kind = op_kind;
    c.payload_address = req;
    c.length_given = req_len != nullptr;
    // A null req_len counts as length 0, so no payload byte is read; length_given separates this
    // from a caller that passed a real 0.
    c.length = req_len != nullptr ? *req_len : 0;
    c.payload = copy_bytes(req, c.length);
    c.response_slot_given = resp != nullptr;
    // Has to be read before the mode answers, because the answer may fill the slot.
    c.response_slot_was_null = resp != nullptr && *resp == nullptr;
    c.str1 = copy_string(str1);
    c.str2 = copy_string(str2);
    c.sap = sap;
    c.handle = handle;
    c.timeout = timeout;
    // The mode gets c by name before logged() runs, since arguments are evaluated first; only the
    // body of logged() moves c away.
    return logged(s, c, s.answering().req_resp(c, resp));
}

int32_t cmi_send_request(uint32_t opcode, uint32_t op_kind, const void* req, uint32_t req_len, const char* str1,
                         const char* str2, const mts_addr* dest, mts_handle handle, mts_msg* msg) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    call c;
    c.function = fn::cmi_send_request;
    c.opcode = opcode;
    c.op_kind = op_kind;
    c.payload_address = req;
    c.length = req_len;
    c.length_given = true;
    c.payload = copy_bytes(req, req_len);
    c.str1 = copy_string(str1);
    c.str2 = copy_string(str2);
    // Without a destination, c.dest keeps the value a new call gives it.
    if (dest != nullptr) c.dest = *dest;
    c.handle = handle;
    c.msg = msg;
    return logged(s, c, s.answering().send_request(c, msg));
}

int32_t mts_send(mts_handle handle, const mts_addr* dest, uint32_t opcode, const void* payload,
                 uint32_t payload_len, mts_msg* msg, uint32_t arg7, uint32_t arg8) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    call c;
    c.function = fn::mts_send;
    c.handle = handle;
    if (dest != nullptr) c.dest = *dest;
    c.opcode = opcode;
    c.payload_address = payload;
    c.length = payload_len;
    c.length_given = true;
    c.payload = copy_bytes(payload, payload_len);
    c.msg = msg;
    c.arg7 = arg7;
    c.arg8 = arg8;
    return logged(s, c, s.answering().send(c, msg));
}

uint32_t mts_rr_token_get(const mts_msg* msg) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    call c = record_call(fn::mts_rr_token_get, msg);
    const message* m = s.messages.find(c.message);
    // A record that names no known message yields 0, which callers of the transport read as having
    // no token.
    return logged(s, c, m != nullptr ? m->token : 0u);
}

int32_t mts_recv(mts_handle handle, mts_msg* msg, mts_recv_opts* opts) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    call c;
    c.function = fn::mts_recv;
    c.handle = handle;
    c.msg = msg;
    if (opts != nullptr) {
        // Copied before the mode receives the caller's pointer, so the log holds the options as
        // they were passed in.
        c.opts = *opts;
        c.opts_given = true;
    }
    return logged(s, c, s.answering().recv(c, msg, opts));
}

void* mts_payload_get(const mts_msg* msg) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    call c = record_call(fn::mts_payload_get, msg);
    message* m = s.messages.find(c.message);
    // The message keeps ownership of the payload; the caller gets a borrowed pointer and must not
    // free it.
    void* payload = m != nullptr ? m->payload.get() : nullptr;
    // The log gets 1 or 0 for whether there was a payload, not the address itself.
    return logged(s, c, payload, payload != nullptr ? 1 : 0);
}

uint32_t mts_payload_size(const mts_msg* msg) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    call c = record_call(fn::mts_payload_size, msg);
    const message* m = s.messages.find(c.message);
    return logged(s, c, m != nullptr ? m->size : 0u);
}

void mts_drop(mts_handle handle, mts_msg* msg) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    call c = record_call(fn::mts_drop, msg);
    c.handle = handle;
    // The drop runs while the entry is being built, so its outcome is stored with the handle,
    // record and id. This comes before logged(), which moves c away.
    s.drop_log.push_back({handle, msg, c.message, s.messages.drop(c.message)});
    // The function returns nothing, so 0 stands in the log as its result.
    static_cast<void>(logged(s, c, 0));
}

int32_t sysmgr_heartbeat(int32_t arg) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    call c;
    c.function = fn::sysmgr_heartbeat;
    c.heartbeat_arg = arg;
    return logged(s, c, s.answering().heartbeat(c));
}

}  // extern "C"
