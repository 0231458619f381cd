// The daemon process's message handling, apart from its sockets: datagrams
// in, answers and the simulation's state out. The event loop (main.cpp)
// feeds it and carries out what it asks through a sink; the fuzz target
// feeds it bytes directly. Its parts: dispatch of clients' requests
// (dispatch.cpp), control commands and the state (control.cpp), replay
// serving (replay_serving.cpp).
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <memory>

#include "call_history.hpp"
#include "control_commands.hpp"
#include "daemon_members.hpp"
#include "limits.hpp"
#include "replay.hpp"
#include "sim_daemon.hpp"
#include "sim_scenario.hpp"
#include "wire.hpp"

namespace snmpd_simd {

using bytes = mts_wire::bytes;
using client_id = std::int32_t;  // also the client's endpoint in the simulation
using millis = std::int64_t;     // monotonic milliseconds

// One request or answer, for the monitor.
struct event {
    bool request = true;  // false: the daemon's answer
    pid_t pid = 0;
    const mts_wire::message* message = nullptr;
    // For an answer: the request it answers (its opcode and kind name the
    // payload), or null for an error reply.
    const mts_wire::message* answered = nullptr;
};

class sink {
public:
    sink() = default;
    sink(const sink&) = delete;
    sink& operator=(const sink&) = delete;
    virtual ~sink() = default;
    // Queues a datagram for a client.
    virtual void send(client_id client, bytes datagram) = 0;
    // Bytes queued for a client and not yet sent: the server serves a
    // connection's next control command only once its last answer left.
    [[nodiscard]] virtual std::size_t queued_bytes(client_id client) const {
        static_cast<void>(client);
        return 0;
    }
    // Closes a client's connection (not at once: the server is mid-call),
    // logged with why; the event loop then calls server::disconnected.
    virtual void disconnect(client_id client, const char* why) {
        static_cast<void>(client);
        static_cast<void>(why);
    }
    // The event loop may show it.
    virtual void monitor(const event& e) { static_cast<void>(e); }
    // One line for the daemon's log (standard error), ending in '\n'; the
    // event loop writes it without blocking.
    virtual void log_line(const std::string& line) {
        (void)std::fputs(line.c_str(), stderr);
        (void)std::fflush(stderr);
    }
};

// What connected() makes of a new connection.
enum class admission : std::uint8_t {
    served,        // a client like any other
    control_only,  // beyond max_connections: control messages only
    refused,       // over a bound: close it (why: admission_refusal())
};

// The history's slots as the limit sets them; the limit's range (at most
// 16384) fits a size_t of any width.
inline std::size_t history_capacity(const limits& l) {
    return static_cast<std::size_t>(l[limit::max_call_history]);
}

// A control command as its handler gets it.
struct control_call {
    client_id client;
    const mts_wire::message& message;
    const parsed_command& command;
    millis now;
};
// What a handler answers: done (status 0) or refused (status 1), and the text.
struct control_answer {
    bool done;
    std::string text;
};

// The commands and knobs, for a refusal that lists them.
std::string command_list();

class server {
public:
    explicit server(sink& out) : out_(out), history_(history_capacity(limits_)) {}

    // The bounds (limits.hpp); set before the first client connects.
    [[nodiscard]] const limits& bounds() const { return limits_; }
    void set_bounds(const limits& l) {
        limits_ = l;
        sim_.bounds = l.state();
        if (history_.capacity() != history_capacity(l)) history_ = call_history(history_capacity(l));
    }
    // The requests served, newest last (snmpd-simctl calls).
    [[nodiscard]] const call_history& history() const { return history_; }

    // A new connection of process `pid`, admitted by the connection bounds;
    // a refused one is not a client (the caller closes it).
    admission connected(client_id client, pid_t pid, millis now);
    // Why the last refused connection was refused.
    [[nodiscard]] const std::string& admission_refusal() const { return refusal_; }
    // Forgets the client: its held and delayed answers go, the state it
    // changed stays. The bytes of datagrams that went with it, so that the
    // caller can give a flood's memory back to the system.
    std::size_t disconnected(client_id client);
    // One datagram from a client.
    void received(client_id client, const unsigned char* data, std::size_t size, millis now);
    // Sends the delayed answers that are due, and serves one control
    // command waiting for its turn: control commands (a whole state, say)
    // are served one per turn of the event loop, between clients' requests.
    void tick(millis now);
    // When tick() has something to send next, or -1.
    [[nodiscard]] millis next_due() const;

    [[nodiscard]] const sim_core::daemon& sim() const { return sim_; }
    [[nodiscard]] std::size_t held_requests() const { return held_.size(); }
    [[nodiscard]] std::size_t delayed_answers() const { return delayed_.size(); }
    // The daemon's whole state as one JSON object.
    [[nodiscard]] std::string state_json() const;
    // Scenarios (docs/scenarios.md): a document checked whole, with this
    // daemon's own knobs (delay_ms, stall); nullopt and *error (the JSON
    // path of the first fault and why) for a bad one.
    static std::optional<sim_core::scenario> read_scenario(std::string_view text, const sim_core::limits& bounds,
                                                           std::string* error);
    // The scenario's daemon in place of the simulation: a reset, then the document.
    void apply_scenario(sim_core::scenario s);
    // Both; false, and nothing changed, for a bad document.
    bool load_scenario(std::string_view text, std::string* error);

    // Replay (--replay): from now on every request is answered from the
    // capture, as the stand-in's replay does (docs/replay.md); the
    // simulation is not used. A reply goes with the token of the request
    // it answers, its payload as recorded.
    void replay(mts_replay::capture recorded, mts_replay::order order);
    // The replay's report: counts, requests that matched nothing, recorded
    // requests not sent (yet); empty when not replaying.
    [[nodiscard]] std::string replay_report() const;

private:
    struct held_request {
        client_id client;
        std::uint64_t seq;      // in the call history
        bytes datagram;         // the request as it came, parsed again when released
        sim_core::fault fault;  // what the fault rules decided on arrival
    };
    struct delayed_answer {
        client_id client;
        std::uint64_t seq;  // in the call history
        bytes datagram;
    };
    struct client_entry {
        pid_t pid = 0;
        bool control_only = false;
        std::size_t held = 0;      // in held_
        std::size_t delayed = 0;   // in delayed_
        std::size_t commands = 0;  // in commands_
        bool control = false;      // has sent a control message
        bool requests = false;     // has sent a feature's request or heart-beat
        millis heard = 0;          // its last message, or its connection (control-only slots)
        bool idle_closed = false;  // disconnected for idling in a control-only slot
    };
    // A connection taken for control only is given back when it asks
    // nothing for this long (no message, no `wait` pending, no answer
    // being read): idle connections of one user cannot keep snmpd-simctl
    // out. A control program asks at once and reads its answer at once.
    static constexpr millis CONTROL_SLOT_IDLE_MS = 2000;
    // The call history answered as the client reads it (calls): a piece is
    // written only once the connection has taken the last, so that no
    // history's worth of answers waits in the daemon at once.
    struct calls_answer {
        client_id client;
        std::uint32_t token;
        bool json;
        bool clear;           // forget the calls listed once they are all sent
        std::uint64_t after;  // the calls written: those up to this number
        std::uint64_t last;   // the newest call when asked: the answer ends there
    };

    // dispatch.cpp
    [[nodiscard]] pid_t pid_of(client_id client) const;
    // A request recorded in the history (serving_): applied, held or
    // delayed, by the handler of its kind.
    void serve(client_id client, const mts_wire::message& m, const unsigned char* data, std::size_t size,
               millis now);
    struct request_call {
        client_id client;
        const mts_wire::message& message;
        const unsigned char* data;  // the datagram as it came: a held request keeps it
        std::size_t size;
        millis now;
    };
    using request_handler = void (server::*)(const request_call&);
    static request_handler request_handler_for(mts_wire::kind type);
    void serve_heartbeat(const request_call& call);     // answered at once, never held or delayed
    void serve_acknowledged(const request_call& call);  // send_request, send: an ack, then the reply
    void serve_answered(const request_call& call);      // req_resp: one answer
    // Refuses a request over a bound on held or delayed requests; true if it did.
    bool refused_over_bound(const request_call& call);
    sim_core::fault fault_of(const mts_wire::message& m);
    void hold_or_apply(const request_call& call, const sim_core::fault& f);
    // Refuses a request over a bound with an error reply (ERR_LIMIT).
    void refuse(client_id client, const mts_wire::message& m);
    void answer(client_id client, const mts_wire::message& answered, mts_wire::message reply,
                const unsigned char* payload, std::size_t length, bool may_wait, millis now);
    void apply(client_id client, const mts_wire::message& m, const sim_core::fault& f, millis now);
    // Applies an asynchronous request or a query: its reply, unless a knob
    // or a fault lost it.
    std::optional<sim_core::queued_reply> apply_async(client_id client, const mts_wire::message& m,
                                                      const sim_core::fault& f);
    // control.cpp: a command's handler for each row of control_commands.hpp.
    void control(client_id client, const mts_wire::message& m, millis now);
    using command_handler = std::optional<control_answer> (server::*)(const control_call&);
    static command_handler handler_for(command_id id);
// NOLINTBEGIN(cppcoreguidelines-macro-usage): one handler per row of the table.
#define SNMPD_SIMD_HANDLER(id, words, args, synopsis, help) \
    std::optional<control_answer> command_##id(const control_call& call);
    SNMPD_SIMD_COMMANDS(SNMPD_SIMD_HANDLER)
#undef SNMPD_SIMD_HANDLER
    // NOLINTEND(cppcoreguidelines-macro-usage)
    void reset();
    // The daemon's own knobs (daemon_members.hpp).
    [[nodiscard]] std::int64_t daemon_knob_value(daemon_knob k) const;
    // A report of the daemon's own in the state, as JSON (daemon_members.hpp).
    [[nodiscard]] std::string report_value(daemon_report r) const;
    void set_daemon_knob(daemon_knob k, std::int64_t value, millis now);
    // A `wait` command: answered with the first call that matches, or
    // refused at its deadline.
    struct waiting_call {
        client_id client;
        std::uint32_t token;
        std::string call, feature;
        std::uint64_t since;
        millis deadline;
    };
    void answer_waits(const sim_core::call_record& c, millis now);
    void expire_waits(millis now);
    void answer_control(client_id client, const mts_wire::message& m, std::int32_t status,
                        const std::string& given, millis now);
    // calls.cpp
    void answer_calls(calls_answer a, millis now);
    // Writes the next pieces of a calls answer while its client takes
    // them; true once the whole answer has gone.
    bool continue_calls(calls_answer& a, millis now);
    void continue_answers(millis now);
    [[nodiscard]] bool answering(client_id client) const;
    // control-only slots
    [[nodiscard]] bool idles_in_control_slot(client_id id, const client_entry& c) const;
    void close_idle_control(millis now);
    [[nodiscard]] millis next_idle_due() const;
    // max_queued_commands: the connection with the most waiting goes.
    void drop_most_waiting();
    [[nodiscard]] std::int64_t since_start_us() const;
    // replay_serving.cpp
    void replay_received(client_id client, const mts_wire::message& m, millis now);

    sink& out_;
    std::unique_ptr<mts_replay::session> replay_;
    sim_core::daemon sim_;
    limits limits_;
    std::map<client_id, client_entry> clients_;
    std::map<pid_t, std::size_t> connections_of_;  // per process
    std::size_t control_only_ = 0;                 // clients admitted for control only
    std::string refusal_;
    std::deque<held_request> held_;
    struct waiting_command {
        client_id client;
        bytes datagram;
    };
    std::deque<waiting_command> commands_;  // control commands, in arrival order
    call_history history_;
    std::uint64_t serving_ = 0;  // the call being handled, in history_
    std::deque<waiting_call> waits_;
    std::deque<calls_answer> calls_answers_;  // one per connection at most: its next command waits
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::multimap<millis, delayed_answer> delayed_;
    std::uint32_t delay_ms_ = 0;
    bool stalled_ = false;
};

}  // namespace snmpd_simd
