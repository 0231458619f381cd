// Simulated mode: the simulated daemon answers every request.
#include "answering_mode.hpp"
#include "call_log.hpp"
#include "decoder_fn.hpp"
#include "heap_copy.hpp"
#include "mts_sim.h"
#include "standin_debug.hpp"

namespace mts_standin::detail {

using sim_core::fault;
using sim_core::fault_kind;

namespace {

// What a fault rule or knob did to a request, under MTS_SOCKET_DEBUG.
void say_fault(std::uint32_t opcode, const fault& f, bool delivered) {
    if (!debugging()) return;
    if (!delivered) {
        debug_line("opcode %u: not delivered (%s)", opcode,
                   f.kind == fault_kind::undelivered ? "a fault rule" : "knob fail_next_requests or unreachable");
        return;
    }
    switch (f.kind) {
        case fault_kind::status:
            debug_line("opcode %u: a fault rule answers status 0x%08X", opcode, static_cast<unsigned>(f.status));
            break;
        case fault_kind::lost: debug_line("opcode %u: a fault rule loses the reply", opcode); break;
        case fault_kind::short_reply:
            debug_line("opcode %u: a fault rule cuts the reply %u bytes short", opcode, f.shorter);
            break;
        case fault_kind::none:
        case fault_kind::undelivered: break;
    }
}

// What a reply knob is about to do, under MTS_SOCKET_DEBUG.
void say_reply_knobs(std::uint32_t opcode, const sim_core::daemon& d, bool queued) {
    if (!debugging()) return;
    if (queued && d.lost_replies > 0) {
        debug_line("opcode %u: knob lose_next_replies loses the reply", opcode);
    } else if (d.next_reply_delta != 0) {
        debug_line("opcode %u: knob resize_next_reply changes the reply by %d bytes", opcode,
                   static_cast<int>(d.next_reply_delta));
    }
}

// What the fault rules do to the call's request.
fault fault_of(sim_core::daemon& d, const call& c) {
    return d.fault_for(decoder_fn(c.function), c.opcode, c.op_kind, c.payload.data(), c.payload.size());
}

}  // namespace

std::int32_t simulated_mode::req_resp(call& c, void** resp) {
    const fault f = fault_of(daemon_, c);
    const bool delivered = daemon_.deliver(f);
    say_fault(c.opcode, f, delivered);
    if (!delivered) return -1;
    std::optional<bytes> reply;
    const std::int32_t status = daemon_.request(c.opcode, c.op_kind, c.payload, &reply, f);
    sim_core::blank_passwords(decoder_fn(c.function), c.opcode, c.payload);
    // A lost reply to a request/response: the daemon acted, the caller
    // hears nothing back, as from a request that was not delivered.
    if (f.kind == fault_kind::lost) return -1;
    if (reply && resp != nullptr) {
        say_reply_knobs(c.opcode, daemon_, false);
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
    const fault f = fault_of(daemon_, c);
    const bool delivered = daemon_.deliver(f);
    say_fault(c.opcode, f, delivered);
    if (!delivered) return -1;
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
    sim_core::blank_passwords(decoder_fn(c.function), c.opcode, c.payload);
    if (msg != nullptr) c.message = messages_.put(msg, std::nullopt, token);
    if (f.kind != fault_kind::lost) say_reply_knobs(c.opcode, daemon_, true);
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

std::int32_t simulated_mode::heartbeat(const call& /*c*/) {
    if (daemon_.heartbeat_failures > 0) debug_line("sysmgr_heartbeat: knob fail_next_heartbeats fails it");
    return daemon_.heartbeat();
}

}  // namespace mts_standin::detail
