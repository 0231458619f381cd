// Simulated mode: the simulated daemon answers every request.
#include "answering_mode.hpp"
#include "heap_copy.hpp"
#include "mts_sim.h"

namespace mts_standin::detail {

using sim_core::fault;
using sim_core::fault_kind;

std::int32_t simulated_mode::req_resp(call& c, void** resp) {
    const fault f = daemon_.fault_for(c.opcode);
    if (!daemon_.deliver(f)) return -1;
    std::optional<bytes> reply;
    const std::int32_t status = daemon_.request(c.opcode, c.op_kind, c.payload, &reply, f);
    sim_core::blank_passwords(c.opcode, c.payload);
    // A lost reply to a request/response: the daemon acted, the caller
    // hears nothing back, as from a request that was not delivered.
    if (f.kind == fault_kind::lost) return -1;
    if (reply && resp != nullptr) {
        daemon_.shape(*reply, f);
        *resp = snmpd::host::heap_copy(reply->data(), reply->size());
        c.reply_buffer = *resp;
    }
    return status;
}

// cmi_send_request (the daemon's status comes back in an asynchronous
// reply) and mts_send (a direct query: the reply is the answer's payload),
// both queued on the caller's endpoint under a fresh token.
std::int32_t simulated_mode::asynchronous(call& c, mts_msg* msg, std::uint32_t& token) {
    token = 0;
    const fault f = daemon_.fault_for(c.opcode);
    if (!daemon_.deliver(f)) return -1;
    sim_core::queued_reply reply;
    if (c.function == fn::cmi_send_request) {
        const std::int32_t status = daemon_.request(c.opcode, c.op_kind, c.payload, nullptr, f);
        token = messages_.fresh_token();
        reply = {token, sim_core::async_reply(c.opcode, token, status)};
    } else {
        token = messages_.fresh_token();
        reply = {token, daemon_.query(c.opcode, c.payload, f)};
    }
    // The log's copy keeps no password, whichever call carried the record.
    sim_core::blank_passwords(c.opcode, c.payload);
    if (msg != nullptr) c.message = messages_.put(msg, std::nullopt, token);
    daemon_.queue(c.handle, std::move(reply), f);
    return 0;
}

std::int32_t simulated_mode::send_request(call& c, mts_msg* msg) {
    std::uint32_t token = 0;
    return asynchronous(c, msg, token);
}

std::int32_t simulated_mode::send(call& c, mts_msg* msg) {
    std::uint32_t token = 0;
    return asynchronous(c, msg, token);
}

std::uint32_t simulated_mode::shadow_send(call c) {
    std::uint32_t token = 0;
    static_cast<void>(asynchronous(c, nullptr, token));
    return token;
}

std::int32_t simulated_mode::recv(call& c, mts_msg* msg, const mts_recv_opts* opts) {
    if (msg == nullptr) return MTS_SIM_RECV_TIMEOUT;
    auto reply = daemon_.take(c.handle, opts != nullptr ? opts->word[3] : 0);
    if (!reply) return MTS_SIM_RECV_TIMEOUT;
    c.message = messages_.put(msg, reply->payload, reply->token);
    return 0;
}

std::int32_t simulated_mode::heartbeat(const call& /*c*/) { return daemon_.heartbeat(); }

}  // namespace mts_standin::detail
