// Replay serving (--replay): every request answered from a tracer capture
// instead of the simulation, and the report of what diverged.
#include <cstdio>
#include <utility>

#include "server.hpp"

namespace snmpd_simd {

using mts_wire::kind;

namespace {

void report_mismatch(sink& out, const mts_replay::session& s) {
    out.log_line("snmpd-simd: replay: " + s.mismatches().back());
}

}  // namespace

void server::replay(mts_replay::capture recorded, mts_replay::order order) {
    replay_ = std::make_unique<mts_replay::session>(std::move(recorded), order);
}

// A request answered from the capture: the recorded result and reply
// buffer, or the recorded message of the receive that took the recorded
// token. Nothing matched: NO_MATCH (an asynchronous request: not
// delivered), and no reply.
void server::replay_received(client_id client, const mts_wire::message& m, millis now) {
    mts_replay::request r;
    r.opcode = m.opcode;
    r.kind = m.op_kind;
    r.payload.assign(m.payload, m.payload + m.payload_length);
    switch (m.type) {
        case kind::req_resp: r.function = mts_replay::transport_fn::cmi_req_resp; break;
        case kind::send_request: r.function = mts_replay::transport_fn::cmi_send_request; break;
        case kind::send: r.function = mts_replay::transport_fn::mts_send; break;
        default:
            r = mts_replay::request{};
            r.function = mts_replay::transport_fn::sysmgr_heartbeat;
            r.heartbeat_arg = m.status;
            break;
    }
    const mts_replay::exchange* e = replay_->answer(r);
    if (e == nullptr) report_mismatch(out_, *replay_);
    mts_wire::message a;
    a.token = m.token;
    if (m.type == kind::heartbeat) {
        a.type = kind::heartbeat_ack;
        a.status = e != nullptr ? e->result : mts_replay::NO_MATCH;
        sim_.note_heartbeat(pid_of(client));
        answer(client, m, a, nullptr, 0, false, now);
        return;
    }
    if (m.type == kind::req_resp) {
        a.type = kind::resp;
        a.status = e != nullptr ? e->result : mts_replay::NO_MATCH;
        if (e != nullptr && e->reply_buffer && (m.flags & mts_wire::FLAG_SLOT) != 0) {
            a.flags = mts_wire::FLAG_PAYLOAD;
            answer(client, m, a, e->reply_buffer->data(), e->reply_buffer->size(), true, now);
        } else {
            answer(client, m, a, nullptr, 0, true, now);
        }
        return;
    }
    // Receipt: the recorded result (the socket transport takes any other
    // than 0 as not delivered).
    a.type = kind::ack;
    a.status = e != nullptr ? e->result : snmpd::frame::TRANSPORT_REFUSED;
    answer(client, m, a, nullptr, 0, false, now);
    if (e == nullptr || e->result != 0 || !e->token || *e->token == 0) return;
    const mts_replay::receive* got = replay_->take_receive(static_cast<std::uint32_t>(client), *e->token);
    if (got == nullptr) {
        report_mismatch(out_, *replay_);
        return;
    }
    if (got->result < 0) return;  // the recorded reply never arrived
    mts_wire::message reply;
    reply.type = kind::reply;
    reply.token = m.token;
    if (got->payload) {
        reply.flags = mts_wire::FLAG_PAYLOAD;
        answer(client, m, reply, got->payload->data(), got->payload->size(), true, now);
    } else if (got->reported_size != 0 && got->reported_size <= mts_wire::MAX_PAYLOAD) {
        // The feature read only the size: zero bytes of that size.
        const bytes zeros(got->reported_size, 0);
        reply.flags = mts_wire::FLAG_PAYLOAD;
        answer(client, m, reply, zeros.data(), zeros.size(), true, now);
    } else {
        answer(client, m, reply, nullptr, 0, true, now);
    }
}

std::string server::replay_report() const {
    if (!replay_) return "";
    return mts_replay::format_report(*replay_);
}

}  // namespace snmpd_simd
