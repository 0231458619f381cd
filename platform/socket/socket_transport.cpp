// libmts_socket.so: the nine transport functions over snmpd-simd's socket,
// and the opening and closing of its handles. Each checks its arguments,
// builds the message, makes one exchange over the handle's endpoint
// (endpoint.hpp) and maps the answer to the transport's result.
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "handle_table.hpp"
#include "heap_copy.hpp"
#include "message_store.hpp"
#include "mts_sim_status.h"  // the names of the wire's refusals
#include "mts_socket.h"
#include "mts_transport.h"
#include "snmpd_client.h"  // SNMP_STATUS_NO_RESPONSE
#include "socket_debug.hpp"
#include "wire.hpp"

namespace {

using mts_socket::arrived;
using mts_socket::clock_type;
using mts_wire::kind;

using snmpd::frame::TRANSPORT_REFUSED;

// The lookup gives null for a status it does not know; the result goes to a %s, which needs a
// string.
const char* wire_status_name(std::int32_t status) {
    const char* name = mts_sim_own_status_name(status);
    return name != nullptr ? name : "unnamed";
}

// Under MTS_SOCKET_DEBUG: why an exchange gave nothing back.
void say_unanswered(const char* function, std::uint32_t opcode, bool written, long long wait_ms) {
    if (!mts_socket::debugging()) return;
    if (written) {
        mts_socket::debug_line("%s opcode %u: sent; no answer within %lld ms", function, opcode, wait_ms);
    } else {
        mts_socket::debug_line("%s opcode %u: not handed over to the daemon", function, opcode);
    }
}

void say_refused(const char* function, std::uint32_t opcode, std::int32_t status) {
    mts_socket::debug_line("%s opcode %u: the daemon refused the message: %s (0x%08X)", function, opcode,
                           wire_status_name(status), static_cast<unsigned>(status));
}

void say_not_open(const char* function, mts_handle handle) {
    mts_socket::debug_line("%s: handle %d is not open", function, static_cast<int>(handle));
}

// A send: the request, then the daemon's acknowledgement of receipt.
std::int32_t send_acknowledged(const char* function, mts_handle handle, mts_wire::message m, const void* payload,
                               std::uint32_t length, mts_msg* msg) {
    const auto ep = mts_socket::find_endpoint(handle);
    if (ep == nullptr) {
        say_not_open(function, handle);
        return TRANSPORT_REFUSED;
    }
    // A null payload is sent as an empty one whatever length came with it, so this must precede
    // the size check.
    if (payload == nullptr) length = 0;
    // At most 65536 - 100 = 65436 bytes fit behind the header; a longer payload is refused here,
    // before the daemon hears of it.
    if (length > mts_wire::MAX_PAYLOAD) return TRANSPORT_REFUSED;
    // Set even when the length is 0: the flag tells an empty payload from none, and parse()
    // rejects payload bytes that come without it.
    m.flags |= mts_wire::FLAG_PAYLOAD;
    arrived answer;
    bool written = false;
    if (!ep->exchange(m, payload, length, mts_socket::after_ack_wait(), &answer, &written)) {
        say_unanswered(function, m.opcode, written, mts_socket::ACK_WAIT_MS);
        return TRANSPORT_REFUSED;
    }
    // Refusal comes in two forms, an answer of another kind (such as error) or an ack with a
    // non-zero status; the caller sees the same result for both.
    if (answer.type != kind::ack || answer.status != 0) {
        say_refused(function, m.opcode, answer.status);
        return TRANSPORT_REFUSED;
    }
    // The record is written only on success; a caller that passes no record still gets its request
    // sent, but not its token.
    if (msg != nullptr) mts_socket::fill_token_record(msg, answer.token);
    return 0;
}

// A null string leaves its flag clear, while "" sets the flag with an empty field, so the two stay
// distinct on the wire. Lengths are not checked here: callers run fits() first, because encode()
// would cut a string after 31 characters.
mts_wire::message request_of(kind type, std::uint32_t opcode, std::uint32_t op_kind, const char* str1,
                             const char* str2) {
    mts_wire::message m;
    m.type = type;
    m.opcode = opcode;
    m.op_kind = op_kind;
    if (str1 != nullptr) {
        m.flags |= mts_wire::FLAG_STR1;
        m.str1 = str1;
    }
    if (str2 != nullptr) {
        m.flags |= mts_wire::FLAG_STR2;
        m.str2 = str2;
    }
    return m;
}

}  // namespace

extern "C" {

mts_handle mts_socket_open(const char* path) {
    // Only a null path selects the default socket; an explicit "" is an error.
    std::string where = path != nullptr ? std::string(path) : mts_wire::default_socket_path();
    if (where.empty()) return -EINVAL;
    // The terminator needs a place too: with Linux's 108-byte sun_path, 107 characters pass and
    // 108 do not.
    if (where.size() >= sizeof(sockaddr_un{}.sun_path)) return -ENAMETOOLONG;
    return mts_socket::open_handle(std::move(where));
}

int mts_socket_close(mts_handle handle) {
    // The handle leaves the table before its endpoint is closed; a handle with no endpoint, such
    // as one closed before, gets -EBADF.
    const auto ep = mts_socket::remove_handle(handle);
    if (ep == nullptr) return -EBADF;
    ep->close();
    return 0;
}

// req_len is not const in mts_transport.h's signature.
int32_t cmi_req_resp(uint32_t opcode, uint32_t op_kind, const void* req, void** resp,
                     uint32_t* req_len,  // NOLINT(readability-non-const-parameter)
                     const char* str1, const char* str2, uint32_t /*sap*/, mts_handle handle, uint32_t timeout) {
    const auto ep = mts_socket::find_endpoint(handle);
    if (ep == nullptr) {
        say_not_open("cmi_req_resp", handle);
        return TRANSPORT_REFUSED;
    }
    // The length counts only when both pointers are given. It is read and never written back, so
    // the size of the response is not reported through it.
    std::uint32_t length = req_len != nullptr && req != nullptr ? *req_len : 0;
    if (length > mts_wire::MAX_PAYLOAD || !mts_wire::fits(str1) || !mts_wire::fits(str2))
        return TRANSPORT_REFUSED;
    mts_wire::message m = request_of(kind::req_resp, opcode, op_kind, str1, str2);
    m.flags |= mts_wire::FLAG_PAYLOAD;
    // Tells the daemon whether the caller has a place for a response record; without one, a
    // payload in the answer is ignored below.
    if (resp != nullptr) m.flags |= mts_wire::FLAG_SLOT;
    arrived answer;
    bool written = false;
    if (!ep->exchange(m, req, length, mts_socket::after_units(timeout), &answer, &written)) {
        say_unanswered("cmi_req_resp", opcode, written, static_cast<long long>(timeout) * mts_socket::unit_ms());
        // A request that was handed over may have been acted on although no answer came, so it
        // must not be reported as undelivered.
        return written ? SNMP_STATUS_NO_RESPONSE : TRANSPORT_REFUSED;  // written, never answered
    }
    if (answer.type == kind::error) {  // the daemon refused the message
        say_refused("cmi_req_resp", opcode, answer.status);
        return TRANSPORT_REFUSED;
    }
    if (answer.type != kind::resp) return SNMP_STATUS_NO_RESPONSE;
    // The answer is local to this call, so the caller is given a heap copy. Without a payload
    // *resp keeps the value it had.
    if (resp != nullptr && (answer.flags & mts_wire::FLAG_PAYLOAD) != 0)
        *resp = snmpd::host::heap_copy(answer.payload.data(), answer.payload.size());
    return answer.status;
}

int32_t cmi_send_request(uint32_t opcode, uint32_t op_kind, const void* req, uint32_t req_len, const char* str1,
                         const char* str2, const mts_addr* /*dest*/, mts_handle handle, mts_msg* msg) {
    // send_acknowledged() checks only the payload's size, so the strings are checked here: 31
    // characters fit, 32 do not.
    if (!mts_wire::fits(str1) || !mts_wire::fits(str2)) return TRANSPORT_REFUSED;
    return send_acknowledged("cmi_send_request", handle,
                             request_of(kind::send_request, opcode, op_kind, str1, str2), req, req_len, msg);
}

int32_t mts_send(mts_handle handle, const mts_addr* /*dest*/, uint32_t opcode, const void* payload,
                 uint32_t payload_len, mts_msg* msg, uint32_t /*arg7*/, uint32_t /*arg8*/) {
    return send_acknowledged("mts_send", handle, request_of(kind::send, opcode, 0, nullptr, nullptr), payload,
                             payload_len, msg);
}

// This token, put in word 3 of mts_recv's options, asks for the reply to that particular send.
uint32_t mts_rr_token_get(const mts_msg* msg) { return mts_socket::record_token(msg); }

int32_t mts_recv(mts_handle handle, mts_msg* msg, mts_recv_opts* opts) {
    if (msg == nullptr) return -EINVAL;
    const auto ep = mts_socket::find_endpoint(handle);
    if (ep == nullptr) return -EBADF;
    // Word 0 says whether to wait and word 2 for how many time units; word 2 has no effect when
    // word 0 is 0. Null options mean no wait and token 0.
    const bool wait = opts != nullptr && opts->word[0] != 0;
    const std::uint32_t units = opts != nullptr ? opts->word[2] : 0;
    const std::uint32_t token = opts != nullptr ? opts->word[3] : 0;
    const auto deadline = wait ? mts_socket::after_units(units) : clock_type::now();
    arrived reply;
    switch (ep->take_reply(token, deadline, &reply)) {
        case mts_socket::taken::reply: break;
        case mts_socket::taken::timed_out:
            // A call that did not ask to wait returns the same status without a debug line.
            if (wait)
                mts_socket::debug_line("mts_recv token %u: no reply within %lld ms", token,
                                       static_cast<long long>(units) * mts_socket::unit_ms());
            return -ETIMEDOUT;
        case mts_socket::taken::not_connected:
            mts_socket::debug_line("mts_recv token %u: not connected, and no reply kept", token);
            return -ENOTCONN;
    }
    // Reached only with a reply in hand, so a failed call leaves msg as it was. The kept message
    // stays until mts_drop() releases it.
    mts_socket::fill_message_record(msg, reply);
    return 0;
}

void* mts_payload_get(const mts_msg* msg) { return mts_socket::record_payload(msg); }

uint32_t mts_payload_size(const mts_msg* msg) { return mts_socket::record_payload_size(msg); }

// The handle plays no part: what to free is found from the record alone.
void mts_drop(mts_handle /*handle*/, mts_msg* msg) { mts_socket::release_record(msg); }

int32_t sysmgr_heartbeat(int32_t arg) {
    // The call has no handle parameter, so the latest endpoint is used; a process without one gets
    // success.
    const auto ep = mts_socket::latest_endpoint();
    if (ep == nullptr) return 0;
    mts_wire::message m = request_of(kind::heartbeat, 0, 0, nullptr, nullptr);
    // The argument travels in the header's status word, which request_of() leaves at 0.
    m.status = arg;
    arrived answer;
    bool written = false;
    // The system manager's stand-in lives in the daemon; with no daemon
    // there is no system manager to miss the heart-beat, as on the target,
    // where it is another process than snmpd.
    if (!ep->exchange(m, nullptr, 0, mts_socket::after_ack_wait(), &answer, &written)) {
        mts_socket::debug_line("sysmgr_heartbeat: no daemon answered; counted as sent");
        return 0;
    }
    // Only a heartbeat_ack can report a failure; an answer of another kind, an error reply
    // included, counts as success.
    return answer.type == kind::heartbeat_ack ? answer.status : 0;
}

}  // extern "C"
