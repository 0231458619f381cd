/*
 * Answers each client datagram from the simulation or, once replay has been called, from a
 * recorded capture. received parses and routes a message, apply runs a request against sim_, and
 * answer reports the reply to the monitor and then sends it or parks it. Two knobs bend that path:
 * a stall keeps whole requests in held_ until it is lifted, and a delay keeps finished answers in
 * delayed_ until tick sends them. Nothing here waits or reads a clock: the caller passes in the
 * time, and next_due tells it when tick is needed. Control messages inspect and change the same
 * state.
 */
#include "server.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "sim_state_json.hpp"

namespace snmpd_simd {
namespace {

using mts_wire::kind;

// In milliseconds, so ten minutes. The knob's error text spells the number out and has to change
// with it.
constexpr std::uint32_t MAX_DELAY_MS = 600000;
constexpr std::size_t MAX_CONTROL_ARGS = 16;
using snmpd::frame::SIM_CHANGE_TIME_MAX;
using snmpd::frame::TRAP_GROUP_MAX;  // the trap status query's fields, terminator inside
using snmpd::frame::TRAP_NAME_MAX;

// A whole decimal (or 0x hexadecimal) number in [low, high].
std::optional<std::int64_t> number(const std::string& text, std::int64_t low, std::int64_t high) {
    // An empty text must be refused here, because strtoll would stop at its terminator and it
    // would pass as 0. Twenty characters are enough for the longest signed 64-bit decimal,
    // -9223372036854775808.
    if (text.empty() || text.size() > 20) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose: "10" gives 10, "0x10" gives 16 and "010" gives 8. Overflow
    // shows only in errno, which is why it is cleared first, and a trailing character as in "12x"
    // leaves end short of the terminator.
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || v < low || v > high) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

// Two digits make one byte, high half first, in either case: "0aFF" gives 10 and 255. An odd
// length, a foreign character or too many bytes gives nullopt, while an empty text is a valid
// value of no bytes.
std::optional<bytes> hex_bytes(const std::string& text) {
    if (text.size() % 2 != 0 || text.size() / 2 > SIM_CHANGE_TIME_MAX) return std::nullopt;
    bytes out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            const char c = text[i + k];
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
            else return std::nullopt;
        }
        out.push_back(static_cast<unsigned char>(value));
    }
    return out;
}

const char* const usage =
    "commands: state | reset | replay | set trap GROUP NAME STATUS | set counter_cache A B C D | "
    "set change_time HEX | faults RULES | knob NAME VALUE (fail_next_requests, unreachable, "
    "fail_next_heartbeats, lose_next_replies, resize_next_reply, delay_ms, stall)";

}  // namespace

void server::connected(client_id client, pid_t pid) { clients_[client] = pid; }

// Whatever is queued under the client's id has to go with it, or a later tick or the end of a
// stall would answer a client that has left.
void server::disconnected(client_id client) {
    clients_.erase(client);
    sim_.endpoints.erase(client);
    std::erase_if(held_, [client](const held_request& h) { return h.client == client; });
    std::erase_if(delayed_, [client](const auto& d) { return d.second.client == client; });
}

// The reply is monitored when it is decided, so under a delay its line appears before the datagram
// leaves. It is encoded before this returns, so the payload need only live as long as the call.
// may_wait is false for acknowledgements, heart-beat answers and control replies, which the delay
// does not touch.
void server::answer(client_id client, const mts_wire::message& answered, mts_wire::message reply,
                    const unsigned char* payload, std::size_t length, bool may_wait, millis now) {
    reply.payload = payload;
    reply.payload_length = static_cast<std::uint32_t>(length);
    const auto it = clients_.find(client);
    out_.monitor({false, it != clients_.end() ? it->second : 0, &reply, &answered});
    bytes datagram = mts_wire::encode(reply, payload, length);
    // With a delay of 5, a request arriving at 10.9 ms is seen at 10 and its answer falls due at
    // 16, at least 5.1 ms later. Due at 15, it could leave after 4.1 ms.
    if (may_wait && delay_ms_ > 0) {
        // The clock is in whole milliseconds, rounded down: one more keeps
        // the answer from leaving before delay_ms have passed since arrival.
        delayed_.emplace(now + delay_ms_ + 1, delayed_answer{client, std::move(datagram)});
    } else {
        out_.send(client, std::move(datagram));
    }
}

void server::received(client_id client, const unsigned char* data, std::size_t size, millis now) {
    const auto known = clients_.find(client);
    const pid_t pid = known != clients_.end() ? known->second : 0;
    mts_wire::message m;
    std::int32_t problem = mts_wire::parse(data, size, &m);
    // A well-formed message of a kind that only the daemon sends is refused like a malformed one.
    if (problem == 0 && !mts_wire::is_request(m.type)) problem = mts_wire::ERR_KIND;
    if (problem != 0) {
        mts_wire::message e;
        e.type = kind::error;
        e.token = m.token;
        e.status = problem;
        // The error has no request beside it, since the datagram was not accepted as one, and it
        // goes out at once whatever the delay.
        out_.monitor({false, pid, &e, nullptr});
        out_.send(client, mts_wire::encode(e, nullptr, 0));
        return;
    }
    out_.monitor({true, pid, &m, nullptr});
    // Control messages pass by the capture, so the state, the report and the knobs stay reachable
    // during a replay. Replayed requests return here, before the stall is looked at, but their
    // replies still go through answer and its delay.
    if (replay_ && m.type != kind::control) {
        replay_received(client, m, now);
        return;
    }

    mts_wire::message a;
    a.token = m.token;
    switch (m.type) {
        case kind::heartbeat:
            a.type = kind::heartbeat_ack;
            a.status = sim_.heartbeat();
            ++heartbeats_[pid];
            answer(client, m, a, nullptr, 0, false, now);
            return;
        case kind::control: control(client, m, now); return;
        default: break;
    }
    // The fault rules count requests per opcode in arrival order.
    const mts_sim::detail::fault f = sim_.fault_for(m.opcode);
    switch (m.type) {
        case kind::send_request:
        case kind::send: {
            // Receipt is acknowledged at once, whether the request is then
            // applied, held or kept back by a knob.
            const bool delivered = sim_.deliver(f);
            a.type = kind::ack;
            a.status = delivered ? 0 : snmpd::frame::TRANSPORT_REFUSED;
            // A refused request ends with this acknowledgement. A stalled or delayed one is
            // acknowledged now and goes on below the switch, where it is held or applied, and only
            // its reply comes later.
            if (!delivered || stalled_ || delay_ms_ > 0) {
                answer(client, m, a, nullptr, 0, false, now);
                if (!delivered) return;
                break;
            }
            // Applied at once: the reply rides with the acknowledgement.
            const auto r = send_reply(client, m, f);
            // The reply was swallowed, yet the request did arrive, so the client gets a plain
            // acknowledgement.
            if (!r) {
                answer(client, m, a, nullptr, 0, false, now);
                return;
            }
            const auto it = clients_.find(client);
            // The monitor sees the acknowledgement and the reply as two messages, although a
            // single datagram carries both. FLAG_REPLY marks the combined form, and it is set only
            // after the acknowledgement's line is out.
            out_.monitor({false, it != clients_.end() ? it->second : 0, &a, &m});
            mts_wire::message reply;
            reply.type = kind::reply;
            reply.token = r->token;
            reply.flags = r->payload ? mts_wire::FLAG_PAYLOAD : 0;
            reply.payload = r->payload ? r->payload->data() : nullptr;
            reply.payload_length = r->payload ? static_cast<std::uint32_t>(r->payload->size()) : 0;
            out_.monitor({false, it != clients_.end() ? it->second : 0, &reply, &m});
            a.flags = mts_wire::FLAG_REPLY | reply.flags;
            out_.send(client, mts_wire::encode(a, reply.payload, reply.payload_length));
            return;
        }
        default: break;
    }
    if (stalled_) {
        // Keeps a copy of the raw datagram, to be parsed again on release, so the queue does not
        // depend on the caller's buffer.
        held_.push_back({client, bytes(data, data + size), f});
        return;
    }
    apply(client, m, f, now);
}

// Runs a request that is not held back, on arrival or when a stall ends. A delay does not postpone
// this: the simulation changes now and only the answer waits. Delivery is tested here for req_resp
// alone, because received has already tested and acknowledged the other two kinds.
void server::apply(client_id client, const mts_wire::message& m, const mts_sim::detail::fault& f,
                   millis now) {
    using mts_sim::detail::fault_kind;
    const bytes payload(m.payload, m.payload + m.payload_length);
    mts_wire::message a;
    a.token = m.token;
    if (m.type == kind::req_resp) {
        a.type = kind::resp;
        if (!sim_.deliver(f)) {
            a.status = snmpd::frame::TRANSPORT_REFUSED;
            answer(client, m, a, nullptr, 0, true, now);
            return;
        }
        std::optional<bytes> reply;
        // The request takes effect before a lost answer is dropped, so the simulation's state may
        // have moved on although the client hears nothing.
        a.status = sim_.request(m.opcode, m.op_kind, payload, &reply, f);
        // A lost answer never comes: the caller's time-out runs out, as
        // over a real transport.
        if (f.kind == fault_kind::lost) return;
        // Reply data goes only to a caller that set FLAG_SLOT; without it the caller gets the
        // status alone. Faults shape the data just before it is sent.
        if (reply && (m.flags & mts_wire::FLAG_SLOT) != 0) {
            sim_.shape(*reply, f);
            a.flags = mts_wire::FLAG_PAYLOAD;
            answer(client, m, a, reply->data(), reply->size(), true, now);
        } else {
            answer(client, m, a, nullptr, 0, true, now);
        }
        return;
    }
    // Nothing is sent when the reply was swallowed; the client already holds its acknowledgement.
    if (const auto r = send_reply(client, m, f)) {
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

// Performs an asynchronous request and fetches its reply. A send_request changes the simulation
// and its status goes into the message async_reply builds; a send is a query whose result is the
// reply. Passing through the simulation's own queue lets its knobs and faults act on the reply,
// and nullopt means that they took it.
std::optional<mts_sim::detail::queued_reply> server::send_reply(client_id client,
                                                                const mts_wire::message& m,
                                                                const mts_sim::detail::fault& f) {
    const bytes payload(m.payload, m.payload + m.payload_length);
    if (m.type == kind::send_request) {
        const std::int32_t status = sim_.request(m.opcode, m.op_kind, payload, nullptr, f);
        sim_.queue(client, {m.token, mts_sim::detail::async_reply(m.opcode, m.token, status)}, f);
    } else {
        sim_.queue(client, {m.token, sim_.query(m.opcode, payload, f)}, f);
    }
    // The lose knob or a lost fault may have swallowed it.
    auto r = sim_.take(client, 0);
    sim_.endpoints.erase(client);  // nothing else waits there: every reply goes out at once
    return r;
}

namespace {

// Requires at least one recorded mismatch, since back() on an empty list is undefined. It is
// therefore called only right after the session failed to find a match.
void report_mismatch(const mts_replay::session& s) {
    std::fprintf(stderr, "snmpd-simd: replay: %s", s.mismatches().back().c_str());
    std::fflush(stderr);
}

}  // namespace

// Takes over the capture and replaces any earlier session. From then on received sends everything
// but control messages to replay_received.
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
            // Starts over from an empty request, so the opcode, kind and payload filled in above
            // do not take part in matching a heart-beat.
            r = mts_replay::request{};
            r.function = mts_replay::transport_fn::sysmgr_heartbeat;
            r.heartbeat_arg = m.status;
            break;
    }
    const mts_replay::exchange* e = replay_->answer(r);
    if (e == nullptr) report_mismatch(*replay_);
    mts_wire::message a;
    a.token = m.token;
    if (m.type == kind::heartbeat) {
        a.type = kind::heartbeat_ack;
        a.status = e != nullptr ? e->result : mts_replay::NO_MATCH;
        // The count check keeps operator[] from adding an unknown client to clients_, which would
        // raise the number of clients the state reports.
        ++heartbeats_[clients_.count(client) != 0 ? clients_[client] : 0];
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
    // No reply follows when nothing matched, when the recorded call failed, or when it gave no
    // token or token 0.
    if (e == nullptr || e->result != 0 || !e->token || *e->token == 0) return;
    // The recorded token finds the receive, but the reply goes out under the live request's token,
    // the one this client is waiting for.
    const mts_replay::receive* got = replay_->take_receive(static_cast<std::uint32_t>(client), *e->token);
    if (got == nullptr) {
        report_mismatch(*replay_);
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
        // Reached when the recorded size is 0 or above MAX_PAYLOAD: the reply still arrives,
        // without a payload.
        answer(client, m, reply, nullptr, 0, true, now);
    }
}

// Empty when nothing is being replayed. A mismatch is appended as it stands, while an unused entry
// gets its newline here.
std::string server::replay_report() const {
    if (!replay_) return "";
    std::string out = "recorded: " + std::to_string(replay_->recorded()) + "\nused: " +
                      std::to_string(replay_->used()) + "\n";
    for (const std::string& m : replay_->mismatches()) out += "mismatch: " + m;
    for (const std::string& u : replay_->unused()) out += "unused: " + u + "\n";
    return out;
}

// delayed_ is ordered by due time, so the loop can stop at the first entry still in the future.
// Each entry is taken out before it is sent, so no iterator into the map is held while out_ runs.
void server::tick(millis now) {
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
        auto node = delayed_.extract(delayed_.begin());
        out_.send(node.mapped().client, std::move(node.mapped().datagram));
    }
}

// The earliest due time on the clock that tick is given, or -1 when no answer is waiting.
millis server::next_due() const { return delayed_.empty() ? -1 : delayed_.begin()->first; }

// Held requests are dropped without being applied. Connected clients, answers already waiting in
// delayed_ and a running replay stay as they are.
void server::reset() {
    sim_ = mts_sim::detail::daemon{};
    heartbeats_.clear();
    held_.clear();
    delay_ms_ = 0;
    stalled_ = false;
}

void server::control(client_id client, const mts_wire::message& m, millis now) {
    // The command's words, each ended by a zero byte.
    std::vector<std::string> args;
    // The final zero byte is what keeps strlen inside the payload. For "knob", "stall" and "1" the
    // start moves from 0 to 5 to 11 and ends at 13, the payload's length. A seventeenth word makes
    // the message malformed, and the answer is the usage text.
    bool well_formed = m.payload_length > 0 && m.payload[m.payload_length - 1] == 0;
    for (std::uint32_t at = 0; well_formed && at < m.payload_length;) {
        const auto* word = reinterpret_cast<const char*>(m.payload + at);
        const std::size_t n = std::strlen(word);  // ends inside: the last byte is 0
        args.emplace_back(word, n);
        at += static_cast<std::uint32_t>(n) + 1;
        if (args.size() > MAX_CONTROL_ARGS) well_formed = false;
    }
    mts_wire::message a;
    a.type = kind::control_reply;
    a.token = m.token;
    a.flags = mts_wire::FLAG_PAYLOAD;
    bool done = false;
    const std::string text = well_formed ? command(args, now, &done) : std::string(usage);
    a.status = done ? 0 : 1;
    // Control replies never wait, so a client can still lift a delay or a stall while one is in
    // force.
    answer(client, m, a, reinterpret_cast<const unsigned char*>(text.data()), text.size(), false,
           now);
}

// Returns the text for the client and sets done only on success. Arguments are checked before
// anything is stored, so a refused command leaves the state as it was.
std::string server::command(const std::vector<std::string>& args, millis now, bool* done) {
    *done = false;
    const auto n = args.size();
    if (n == 1 && args[0] == "state") {
        *done = true;
        return state_json();
    }
    if (n == 1 && args[0] == "replay") {
        *done = replay_ != nullptr;
        return replay_ ? replay_report() : std::string("not replaying a capture");
    }
    if (n == 1 && args[0] == "reset") {
        reset();
        *done = true;
        return "reset";
    }
    if (n >= 2 && args[0] == "set") {
        if (args[1] == "trap" && n == 5) {
            // The limits in the message are written out as numbers and have to follow the two
            // constants. Setting a group and name that exist overwrites their status.
            const auto status = number(args[4], 0, UINT32_MAX);
            if (!status || args[2].size() > TRAP_GROUP_MAX || args[3].size() > TRAP_NAME_MAX)
                return "set trap: GROUP (up to 63 characters) NAME (up to 255) STATUS (0 to 4294967295)";
            sim_.traps[{args[2], args[3]}] = static_cast<std::uint32_t>(*status);
            *done = true;
            return "trap set";
        }
        if (args[1] == "counter_cache" && n == 6) {
            // Collected aside first, so a bad third value does not leave the first two changed.
            std::array<std::uint32_t, 4> values{};
            for (std::size_t i = 0; i < 4; ++i) {
                const auto v = number(args[2 + i], 0, UINT32_MAX);
                if (!v) return "set counter_cache: four values from 0 to 4294967295";
                values[i] = static_cast<std::uint32_t>(*v);
            }
            sim_.counter_cache = values;
            *done = true;
            return "counter cache set";
        }
        if (args[1] == "change_time" && n == 3) {
            const auto value = hex_bytes(args[2]);
            if (!value) return "set change_time: up to 1024 bytes in hexadecimal";
            sim_.change_time = *value;
            *done = true;
            return "change time set";
        }
        return usage;
    }
    if (n == 2 && args[0] == "faults") {
        std::string error;
        auto rules = mts_sim::detail::parse_fault_rules(args[1], &error);
        if (!rules) return "faults: " + error;
        // The new rules replace the whole plan. Requests already held keep the fault they were
        // given on arrival.
        sim_.faults = mts_sim::detail::fault_plan(std::move(*rules));
        *done = true;
        return "faults set";
    }
    if (n == 3 && args[0] == "knob") {
        const std::string& name = args[1];
        if (name == "delay_ms") {
            const auto v = number(args[2], 0, MAX_DELAY_MS);
            if (!v) return "knob delay_ms: 0 to 600000";
            delay_ms_ = static_cast<std::uint32_t>(*v);
        } else if (name == "stall") {
            const auto v = number(args[2], 0, 1);
            if (!v) return "knob stall: 0 or 1";
            // Setting 1 only affects requests that arrive later; setting 0 also runs the backlog,
            // and does nothing more when there is none.
            stalled_ = *v == 1;
            if (!stalled_) {
                // Released in arrival order; a request whose client went is
                // already gone from the queue.
                std::deque<held_request> release;
                // The backlog is moved aside first, so held_ is empty while apply runs and the
                // loop walks a queue nobody else changes. Under a delay, the released answers
                // count it from now, not from their arrival.
                release.swap(held_);
                for (const held_request& h : release) {
                    mts_wire::message m;
                    if (mts_wire::parse(h.datagram.data(), h.datagram.size(), &m) == 0)
                        apply(h.client, m, h.fault, now);
                }
            }
        } else {
            // The range admits every signed and every unsigned 32-bit value, and set_knob decides
            // whether the name exists and the value suits it.
            const auto v = number(args[2], INT32_MIN, UINT32_MAX);
            if (!v || !mts_sim::detail::set_knob(sim_, name, *v))
                return "knob " + name + ": unknown, or the value is out of range; " + usage;
        }
        *done = true;
        return "knob " + name + " set";
    }
    return usage;
}

// The stall, the delay and the counts belong to the server, not to the simulation, so they are
// handed over separately. heartbeats_ is lent by pointer for this call only.
std::string server::state_json() const {
    mts_sim::detail::host_state host;
    host.heartbeats = &heartbeats_;
    host.knobs = {{"delay_ms", delay_ms_}, {"stall", stalled_ ? 1 : 0}};
    host.members = {{"held_requests", static_cast<std::int64_t>(held_.size())},
                    {"clients", static_cast<std::int64_t>(clients_.size())}};
    return mts_sim::detail::state_json(sim_, host);
}

}  // namespace snmpd_simd
