// Dispatch of clients' requests: each datagram parsed, answered at once,
// held (stall) or delayed (delay_ms), and applied to the simulation. The
// control commands (control.cpp) and replay (replay_serving.cpp) branch
// off from here.
#include <algorithm>
#include <optional>
#include <utility>

#include "call_log.hpp"
#include "server.hpp"

namespace snmpd_simd {

using mts_wire::kind;

namespace {

// The default stands for req_resp: received() answers non-requests with an error and queues
// control messages before it records a call.
snmpd::decode::transport_fn transport_of(kind k) {
    using snmpd::decode::transport_fn;
    switch (k) {
        case kind::send_request: return transport_fn::cmi_send_request;
        case kind::send: return transport_fn::mts_send;
        case kind::heartbeat: return transport_fn::sysmgr_heartbeat;
        default: return transport_fn::cmi_req_resp;
    }
}

}  // namespace

admission server::connected(client_id client, pid_t pid, millis now) {
    const std::size_t of_process = connections_of_.contains(pid) ? connections_of_[pid] : 0;
    const std::size_t served = clients_.size() - control_only_;
    client_entry entry;
    entry.pid = pid;
    entry.heard = now;
    if (of_process >= limits_[limit::max_connections_per_process]) {
        refusal_ = "max_connections_per_process (" + std::to_string(limits_[limit::max_connections_per_process]) +
                   ") reached";
        return admission::refused;
    }
    if (served >= limits_[limit::max_connections]) {
        if (control_only_ >= limits_[limit::max_control_connections]) {
            refusal_ = "max_connections (" + std::to_string(limits_[limit::max_connections]) +
                       ") and max_control_connections reached";
            return admission::refused;
        }
        entry.control_only = true;
        ++control_only_;
    }
    clients_[client] = entry;
    ++connections_of_[pid];
    return entry.control_only ? admission::control_only : admission::served;
}

std::size_t server::disconnected(client_id client) {
    const auto it = clients_.find(client);
    if (it == clients_.end()) return 0;
    if (it->second.control_only) --control_only_;
    if (--connections_of_[it->second.pid] == 0) connections_of_.erase(it->second.pid);
    clients_.erase(it);
    sim_.endpoints.erase(client);
    std::size_t freed = 0;
    std::erase_if(held_, [this, client, &freed](const held_request& h) {
        if (h.client != client) return false;
        history_.settle(h.seq, sim_core::call_outcome::dropped);
        freed += h.datagram.size();
        return true;
    });
    std::erase_if(waits_, [client](const waiting_call& w) { return w.client == client; });
    std::erase_if(calls_answers_, [client](const calls_answer& a) { return a.client == client; });
    std::erase_if(commands_, [client, &freed](const waiting_command& c) {
        if (c.client != client) return false;
        freed += c.datagram.size();
        return true;
    });
    std::erase_if(delayed_, [client, &freed](const auto& d) {
        if (d.second.client != client) return false;
        freed += d.second.datagram.size();
        return true;
    });
    return freed;
}

// The steady clock never steps back, so call times stay in order when the system's clock is
// changed.
std::int64_t server::since_start_us() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_)
        .count();
}

// 0 for a client not in clients_, so monitoring and recording go on without a special case.
pid_t server::pid_of(client_id client) const {
    const auto it = clients_.find(client);
    return it != clients_.end() ? it->second.pid : 0;
}

void server::refuse(client_id client, const mts_wire::message& m) {
    history_.settle(serving_, sim_core::call_outcome::refused, mts_wire::ERR_LIMIT);
    mts_wire::message e;
    e.type = kind::error;
    e.token = m.token;
    e.status = mts_wire::ERR_LIMIT;
    out_.monitor({false, pid_of(client), &e, &m});
    out_.send(client, mts_wire::encode(e, nullptr, 0));
}

void server::answer(client_id client, const mts_wire::message& answered, mts_wire::message reply,
                    const unsigned char* payload, std::size_t length, bool may_wait, millis now) {
    reply.payload = payload;
    reply.payload_length = static_cast<std::uint32_t>(length);
    // An answer starts a control-only slot's time anew: it is read next.
    if (const auto it = clients_.find(client); it != clients_.end())
        it->second.heard = std::max(it->second.heard, now);
    out_.monitor({false, pid_of(client), &reply, &answered});
    bytes datagram = mts_wire::encode(reply, payload, length);
    const bool waits = may_wait && delay_ms_ > 0;
    // The call's outcome: a synchronous answer carries its status, an
    // asynchronous reply's status was settled when it was applied.
    const auto outcome = waits ? sim_core::call_outcome::delayed : sim_core::call_outcome::answered;
    if (reply.type == kind::resp || reply.type == kind::heartbeat_ack)
        history_.settle(serving_, outcome, reply.status);
    else if (reply.type == kind::reply)
        history_.settle(serving_, outcome);
    if (waits) {
        // The clock is in whole milliseconds, rounded down: one more keeps
        // the answer from leaving before delay_ms have passed since arrival.
        delayed_.emplace(now + delay_ms_ + 1, delayed_answer{client, serving_, std::move(datagram)});
        if (const auto it = clients_.find(client); it != clients_.end()) ++it->second.delayed;
    } else {
        out_.send(client, std::move(datagram));
    }
}

void server::received(client_id client, const unsigned char* data, std::size_t size, millis now) {
    const auto known = clients_.find(client);
    const pid_t pid = known != clients_.end() ? known->second.pid : 0;
    if (size > limits_[limit::max_message_size]) {
        out_.disconnect(client, "sent a message above max_message_size");
        return;
    }
    mts_wire::message m;
    std::int32_t problem = mts_wire::parse(data, size, &m);
    if (problem == 0 && !mts_wire::is_request(m.type)) problem = mts_wire::ERR_KIND;
    if (problem == 0 && (m.flags & mts_wire::ANSWER_ONLY_FLAGS) != 0) problem = mts_wire::ERR_FLAGS;
    // Token 0 is no token: an answer carrying it could be matched to no
    // request (the transport's mts_recv reads 0 as "the oldest").
    if (problem == 0 && m.token == 0) problem = mts_wire::ERR_TOKEN;
    if (problem != 0) {
        mts_wire::message e;
        e.type = kind::error;
        e.token = m.token;
        e.status = problem;
        out_.monitor({false, pid, &e, nullptr});
        out_.send(client, mts_wire::encode(e, nullptr, 0));
        return;
    }
    out_.monitor({true, pid, &m, nullptr});
    if (known != clients_.end()) {
        (m.type == kind::control ? known->second.control : known->second.requests) = true;
        known->second.heard = now;
    }
    if (known != clients_.end() && known->second.control_only && m.type != kind::control) {
        out_.disconnect(client, "sent a feature's request on a connection taken for control only");
        return;
    }
    if (m.type == kind::control) {
        if (known != clients_.end()) {
            if (known->second.commands >= limits_[limit::max_commands_per_connection]) {
                refuse(client, m);
                return;
            }
            ++known->second.commands;
        }
        commands_.push_back({client, bytes(data, data + size)});
        if (commands_.size() > limits_[limit::max_queued_commands]) drop_most_waiting();
        return;
    }
    // Every request goes into the history as it arrives; what becomes of
    // it is settled as it is handled.
    serving_ = history_.record(since_start_us(), pid, transport_of(m.type), m.opcode, m.op_kind, m.token,
                               m.payload, m.payload_length);
    if (replay_) {
        replay_received(client, m, now);
    } else {
        serve(client, m, data, size, now);
    }
    if (const auto* c = history_.find(serving_)) answer_waits(*c, now);
    serving_ = 0;
}

void server::serve(client_id client, const mts_wire::message& m, const unsigned char* data, std::size_t size,
                   millis now) {
    const request_call call{client, m, data, size, now};
    (this->*request_handler_for(m.type))(call);
}

server::request_handler server::request_handler_for(kind type) {
    struct row {
        kind type;
        // cppcheck-suppress unusedStructMember ; read through the lookup below
        request_handler handler;
    };
    // Every request kind of the wire; control messages go to control().
    static constexpr row handlers[] = {
        {kind::heartbeat, &server::serve_heartbeat},
        {kind::send_request, &server::serve_acknowledged},
        {kind::send, &server::serve_acknowledged},
        {kind::req_resp, &server::serve_answered},
    };
    const auto* r = std::ranges::find_if(handlers, [type](const row& h) { return h.type == type; });
    return r != std::end(handlers) ? r->handler : &server::serve_answered;  // received() passes requests only
}

void server::serve_heartbeat(const request_call& call) {
    mts_wire::message a;
    a.token = call.message.token;
    a.type = kind::heartbeat_ack;
    a.status = sim_.heartbeat();
    sim_.note_heartbeat(pid_of(call.client));
    answer(call.client, call.message, a, nullptr, 0, false, call.now);
}

bool server::refused_over_bound(const request_call& call) {
    // A request over a bound is refused before anything counts it.
    const auto known = clients_.find(call.client);
    if (known == clients_.end()) return false;
    const client_entry& c = known->second;
    bool over = false;
    if (stalled_) {
        over = c.held >= limits_[limit::max_held_requests_per_connection] ||
               held_.size() >= limits_[limit::max_held_requests];
    } else if (delay_ms_ > 0) {
        over = c.delayed >= limits_[limit::max_delayed_replies_per_connection] ||
               delayed_.size() >= limits_[limit::max_delayed_replies];
    }
    if (over) refuse(call.client, call.message);
    return over;
}

sim_core::fault server::fault_of(const mts_wire::message& m) {
    // The fault rules count requests per opcode in arrival order.
    return sim_.fault_for(transport_of(m.type), m.opcode, m.op_kind, m.payload, m.payload_length);
}

void server::hold_or_apply(const request_call& call, const sim_core::fault& f) {
    if (stalled_) {
        held_.push_back({call.client, serving_, bytes(call.data, call.data + call.size), f});
        if (const auto known = clients_.find(call.client); known != clients_.end()) ++known->second.held;
        history_.settle(serving_, sim_core::call_outcome::held);
        return;
    }
    apply(call.client, call.message, f, call.now);
}

void server::serve_acknowledged(const request_call& call) {
    using sim_core::call_outcome;
    if (refused_over_bound(call)) return;
    const mts_wire::message& m = call.message;
    const sim_core::fault f = fault_of(m);
    // Receipt is acknowledged at once, whether the request is then
    // applied, held or kept back by a knob.
    const bool delivered = sim_.deliver(f);
    mts_wire::message a;
    a.token = m.token;
    a.type = kind::ack;
    a.status = delivered ? 0 : snmpd::frame::TRANSPORT_REFUSED;
    if (!delivered || stalled_ || delay_ms_ > 0) {
        answer(call.client, m, a, nullptr, 0, false, call.now);
        if (!delivered) {
            history_.settle(serving_, call_outcome::not_delivered, a.status);
            return;
        }
        hold_or_apply(call, f);
        return;
    }
    // Applied at once: the reply rides with the acknowledgement.
    const auto r = apply_async(call.client, m, f);
    if (!r) {
        answer(call.client, m, a, nullptr, 0, false, call.now);
        history_.settle(serving_, call_outcome::lost);
        return;
    }
    const pid_t pid = pid_of(call.client);
    out_.monitor({false, pid, &a, &m});
    mts_wire::message reply;
    reply.type = kind::reply;
    reply.token = r->token;
    reply.flags = r->payload ? mts_wire::FLAG_PAYLOAD : 0;
    reply.payload = r->payload ? r->payload->data() : nullptr;
    reply.payload_length = r->payload ? static_cast<std::uint32_t>(r->payload->size()) : 0;
    out_.monitor({false, pid, &reply, &m});
    a.flags = mts_wire::FLAG_REPLY | reply.flags;
    out_.send(call.client, mts_wire::encode(a, reply.payload, reply.payload_length));
}

void server::serve_answered(const request_call& call) {
    if (refused_over_bound(call)) return;
    hold_or_apply(call, fault_of(call.message));
}

void server::apply(client_id client, const mts_wire::message& m, const sim_core::fault& f, millis now) {
    using sim_core::fault_kind;
    const bytes payload(m.payload, m.payload + m.payload_length);
    mts_wire::message a;
    a.token = m.token;
    if (m.type == kind::req_resp) {
        a.type = kind::resp;
        if (!sim_.deliver(f)) {
            a.status = snmpd::frame::TRANSPORT_REFUSED;
            answer(client, m, a, nullptr, 0, true, now);
            history_.settle(serving_, sim_core::call_outcome::not_delivered, a.status);
            return;
        }
        std::optional<bytes> reply;
        a.status = sim_.request(m.opcode, m.op_kind, payload, &reply, f);
        // A lost answer never comes: the caller's time-out runs out, as
        // over a real transport.
        if (f.kind == fault_kind::lost) {
            history_.settle(serving_, sim_core::call_outcome::lost, a.status);
            return;
        }
        if (reply && (m.flags & mts_wire::FLAG_SLOT) != 0) {
            sim_.shape(*reply, f);
            a.flags = mts_wire::FLAG_PAYLOAD;
            answer(client, m, a, reply->data(), reply->size(), true, now);
        } else {
            answer(client, m, a, nullptr, 0, true, now);
        }
        return;
    }
    if (const auto r = apply_async(client, m, f)) {
        a.type = kind::reply;
        a.token = r->token;
        a.flags = r->payload ? mts_wire::FLAG_PAYLOAD : 0;
        if (r->payload) {
            answer(client, m, a, r->payload->data(), r->payload->size(), true, now);
        } else {
            answer(client, m, a, nullptr, 0, true, now);
        }
    }
}

std::optional<sim_core::queued_reply> server::apply_async(client_id client, const mts_wire::message& m,
                                                          const sim_core::fault& f) {
    const bytes payload(m.payload, m.payload + m.payload_length);
    if (m.type == kind::send_request) {
        const std::int32_t status = sim_.request(m.opcode, m.op_kind, payload, nullptr, f);
        history_.settle(serving_, sim_core::call_outcome::answered, status);
        sim_.queue(client, {m.token, sim_core::async_reply(m.opcode, m.token, status)}, f);
    } else {
        sim_.queue(client, {m.token, sim_.query(m.opcode, payload, f)}, f);
    }
    // The lose knob or a lost fault may have swallowed it.
    auto r = sim_.take(client, 0);
    if (!r) history_.settle(serving_, sim_core::call_outcome::lost);
    sim_.endpoints.erase(client);  // nothing else waits there: every reply goes out at once
    return r;
}

void server::tick(millis now) {
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
        const auto first = delayed_.begin();
        const client_id client = first->second.client;
        history_.settle(first->second.seq, sim_core::call_outcome::answered);
        bytes datagram = std::move(first->second.datagram);
        delayed_.erase(first);
        if (const auto it = clients_.find(client); it != clients_.end()) --it->second.delayed;
        out_.send(client, std::move(datagram));
    }
    expire_waits(now);
    continue_answers(now);
    close_idle_control(now);
    // The first command whose connection has taken its last answer.
    for (auto it = commands_.begin(); it != commands_.end(); ++it) {
        if (out_.queued_bytes(it->client) != 0 || answering(it->client)) continue;
        const waiting_command c = std::move(*it);
        commands_.erase(it);
        if (const auto e = clients_.find(c.client); e != clients_.end()) --e->second.commands;
        mts_wire::message m;
        if (mts_wire::parse(c.datagram.data(), c.datagram.size(), &m) == 0) control(c.client, m, now);
        break;
    }
}

millis server::next_due() const {
    // At once when a command can be served or an answer goes on; one whose
    // connection has not taken its last answer waits for the loop's next
    // turn (a write).
    const auto can_go = [this](client_id c) { return out_.queued_bytes(c) == 0; };
    if (std::ranges::any_of(commands_,
                            [&](const waiting_command& c) { return can_go(c.client) && !answering(c.client); }) ||
        std::ranges::any_of(calls_answers_, [&](const calls_answer& a) { return can_go(a.client); }))
        return 0;
    millis due = delayed_.empty() ? -1 : delayed_.begin()->first;
    for (const waiting_call& w : waits_) due = due < 0 ? w.deadline : std::min(due, w.deadline);
    const millis idle = next_idle_due();
    return idle >= 0 && (due < 0 || idle < due) ? idle : due;
}

void server::drop_most_waiting() {
    // Commands wait only while their connection leaves its answers unread:
    // the connection with the most waiting, of those the one waiting
    // longest (the first in arrival order), is the one that does not read.
    const client_entry* most = nullptr;
    client_id victim = 0;
    for (const waiting_command& c : commands_) {
        const auto it = clients_.find(c.client);
        if (it != clients_.end() && (most == nullptr || it->second.commands > most->commands)) {
            most = &it->second;
            victim = c.client;
        }
    }
    if (most == nullptr) {
        commands_.pop_back();  // no client to blame: the newest goes unserved
        return;
    }
    std::erase_if(commands_, [victim](const waiting_command& c) { return c.client == victim; });
    clients_[victim].commands = 0;
    out_.disconnect(victim, "left more control commands waiting than any other (max_queued_commands)");
}

bool server::idles_in_control_slot(client_id id, const client_entry& c) const {
    return c.control_only && !c.idle_closed && c.commands == 0 && !answering(id) &&
           std::ranges::none_of(waits_, [id](const waiting_call& w) { return w.client == id; });
}

void server::close_idle_control(millis now) {
    if (control_only_ == 0) return;
    for (auto& [id, c] : clients_) {
        if (!idles_in_control_slot(id, c) || now - c.heard < CONTROL_SLOT_IDLE_MS) continue;
        c.idle_closed = true;
        out_.disconnect(id, "took a control-only slot and asked nothing for 2000 ms");
    }
}

millis server::next_idle_due() const {
    if (control_only_ == 0) return -1;
    millis due = -1;
    for (const auto& [id, c] : clients_) {
        if (!idles_in_control_slot(id, c)) continue;
        const millis at = c.heard + CONTROL_SLOT_IDLE_MS;
        due = due < 0 ? at : std::min(due, at);
    }
    return due;
}

}  // namespace snmpd_simd
