// Control commands (snmpd-simctl): a control message's words parsed,
// checked and carried out; the answer is a text, or the state as JSON
// (the simulation's one writer, with what the daemon process adds).
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "call_log.hpp"
#include "calls_timeline.hpp"
#include "command_line.hpp"
#include "control_arguments.hpp"
#include "control_commands.hpp"
#include "daemon_members.hpp"
#include "server.hpp"
#include "sim_hex.hpp"
#include "sim_scenario.hpp"
#include "sim_state_json.hpp"

namespace snmpd_simd {
namespace {

using mts_wire::kind;

constexpr std::size_t MAX_CONTROL_ARGS = 16;
using sim_core::SIM_CHANGE_TIME_MAX;

// parse_number is given the 32-bit range, so the cast below loses nothing; text it does not accept
// gives no value.
std::optional<std::uint32_t> word32(const std::string& text) {
    const auto v = snmpd::host::parse_number(text, 0, UINT32_MAX);
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

// Two digits make a byte, so an odd count is refused, as is text for more than SIM_CHANGE_TIME_MAX
// bytes; both are checked before anything is decoded.
std::optional<bytes> hex_bytes(const std::string& text) {
    if (text.size() % 2 != 0 || text.size() / 2 > SIM_CHANGE_TIME_MAX) return std::nullopt;
    bytes out;
    std::size_t bad_at = 0;
    if (!sim_core::append_hex_pairs(text, out, &bad_at)) return std::nullopt;
    return out;
}

// A refusal naming what was wrong, and the closest known name.
control_answer refused(std::string why, std::string_view near = {}) {
    if (!near.empty()) why += "; did you mean \"" + std::string(near) + "\"?";
    return {false, std::move(why)};
}

}  // namespace

std::string command_list() {
    std::string out = "commands:";
    for (const command_row& c : COMMANDS) {
        // "commands:" is 9 characters long, so the first command follows a space and the later
        // ones a bar.
        out += out.size() > 9 ? " | " : " ";
        out += c.words;
        if (*c.synopsis != '\0') out += std::string(" ") + c.synopsis;
    }
    out += "; knobs:";
    for (const auto& k : sim_core::SIM_KNOBS)
        out += std::string(" ") + k.name + " (" + std::to_string(k.low) + " to " + std::to_string(k.high) + ")";
    for (const auto& k : DAEMON_KNOBS)
        out += std::string(" ") + k.name + " (" + std::to_string(k.low) + " to " + std::to_string(k.high) + ")";
    return out;
}

// Looks the handler up by id, not by position, so the rows' order does not matter. A new row in
// SNMPD_SIMD_COMMANDS needs a member function named command_ plus its id, or this does not
// compile.
server::command_handler server::handler_for(command_id id) {
    struct row {
        command_id id;
        command_handler handler;
    };
    // Each command's handler is server::command_ID, by the table's X-macro.
    static constexpr row handlers[] = {
// NOLINTBEGIN(cppcoreguidelines-macro-usage): the table's rows.
#define SNMPD_SIMD_HANDLER_ROW(id, words, args, synopsis, help) {command_id::id, &server::command_##id},
        SNMPD_SIMD_COMMANDS(SNMPD_SIMD_HANDLER_ROW)
#undef SNMPD_SIMD_HANDLER_ROW
        // NOLINTEND(cppcoreguidelines-macro-usage)
    };
    static_assert(std::size(handlers) == std::size(COMMANDS));
    const auto* r = std::ranges::find_if(handlers, [id](const row& h) { return h.id == id; });
    return r != std::end(handlers) ? r->handler : &server::command_state;  // every id has its row
}

// Puts the simulation back to its initial state under the same bounds and drops the held requests
// unanswered. Replies in delayed_ and commands in waits_ are not touched here, and call numbers go
// on from where they were, so a client's --since number keeps its meaning.
void server::reset() {
    sim_ = sim_core::daemon{sim_.bounds};
    held_.clear();
    // The per-client counts go with the queue they count; left alone, they would speak of requests
    // no longer in held_.
    for (auto& [id, c] : clients_) c.held = 0;
    history_.clear();
    delay_ms_ = 0;
    stalled_ = false;
}

std::optional<sim_core::scenario> server::read_scenario(std::string_view text, const sim_core::limits& bounds,
                                                        std::string* error) {
    // Built once, at the first call, from the daemon's own knob and report names, so that a
    // scenario can be read with the members this process adds to the state.
    static const sim_core::host_profile own({DAEMON_KNOBS.begin(), DAEMON_KNOBS.end()},
                                            {DAEMON_REPORTS.begin(), DAEMON_REPORTS.end()});
    return sim_core::load_scenario(text, bounds, own, error);
}

void server::apply_scenario(sim_core::scenario s) {
    reset();  // held requests go, as at a reset
    // After reset, which rebuilds sim_ and would wipe the loaded state if it ran second.
    sim_ = std::move(s.state);
    for (const auto& [name, value] : s.host_knobs) {
        // The index is cast to daemon_knob, so DAEMON_KNOBS must list the knobs in the enum's
        // order. The time 0 reaches no request: reset has emptied held_, so setting stall to 0
        // finds nothing to release.
        for (std::size_t i = 0; i < DAEMON_KNOBS.size(); ++i)
            if (name == DAEMON_KNOBS[i].name) set_daemon_knob(static_cast<daemon_knob>(i), value, 0);
    }
}

// The text is read in full before anything is applied, so a scenario that fails to read leaves the
// running state as it was.
bool server::load_scenario(std::string_view text, std::string* error) {
    auto s = read_scenario(text, sim_.bounds, error);
    if (!s) return false;
    apply_scenario(std::move(*s));
    return true;
}

std::int64_t server::daemon_knob_value(daemon_knob k) const {
    switch (k) {
        case daemon_knob::delay_ms: return delay_ms_;
        case daemon_knob::stall: return stalled_ ? 1 : 0;
    }
    return 0;
}

// Sets a knob of the daemon itself. For stall, 1 starts holding and any other value ends it, which
// serves the held requests before this returns.
void server::set_daemon_knob(daemon_knob k, std::int64_t value, millis now) {
    switch (k) {
        case daemon_knob::delay_ms: delay_ms_ = static_cast<std::uint32_t>(value); return;
        case daemon_knob::stall: break;
    }
    stalled_ = value == 1;
    if (stalled_) return;
    // Released in arrival order; a request whose client went is already
    // gone from the queue.
    std::deque<held_request> release;
    // Taken into a local queue first, so that whatever apply does to held_ cannot disturb the loop
    // over the released requests.
    release.swap(held_);
    for (auto& [id, c] : clients_) c.held = 0;
    for (const held_request& h : release) {
        mts_wire::message m;
        // While apply runs, serving_ carries the number the request got in the history when it
        // arrived; it goes back to 0, which is no call's number, after the loop.
        serving_ = h.seq;
        if (mts_wire::parse(h.datagram.data(), h.datagram.size(), &m) == 0) apply(h.client, m, h.fault, now);
    }
    serving_ = 0;
}

// Takes a command from raw payload to answer: split into words, parsed, arguments checked, then
// handed to its handler. Each stage refuses by itself, so a handler sees only a known command with
// checked arguments. A refusal at the parsing stage also lists the commands.
void server::control(client_id client, const mts_wire::message& m, millis now) {
    // The command's words, each ended by a zero byte.
    std::vector<std::string> args;
    // The length is tested first, as an empty payload has no last byte to look at. The final zero
    // byte is what keeps strlen below inside the payload.
    bool well_formed = m.payload_length > 0 && m.payload[m.payload_length - 1] == 0;
    // The words "knob", "stall" and "1" take 5, 6 and 2 bytes with their zeros, so at goes 0, 5,
    // 11 and ends at 13. Two zero bytes in a row give an empty word.
    for (std::uint32_t at = 0; well_formed && at < m.payload_length;) {
        const auto* word = reinterpret_cast<const char*>(m.payload + at);
        const std::size_t n = std::strlen(word);  // ends inside: the last byte is 0
        args.emplace_back(word, n);
        at += static_cast<std::uint32_t>(n) + 1;
        // Checked after each word, so the 17th ends the loop and a payload of many tiny words
        // cannot grow the list further.
        if (args.size() > MAX_CONTROL_ARGS) well_formed = false;
    }
    std::string why = "not a command's words";
    std::string near;
    const auto parsed = well_formed ? parse_command(args, &why, &near) : std::nullopt;
    if (!parsed) {
        const control_answer a = refused(why, near);
        answer_control(client, m, mts_wire::CONTROL_REFUSED, a.text + "; " + command_list(), now);
        return;
    }
    // An empty text means no problem. Handlers dereference the results of word32, hex_bytes and
    // parse_number untested, so a rule loosened in argument_problem must be matched there.
    if (std::string problem = argument_problem(*parsed, &near); !problem.empty()) {
        answer_control(client, m, mts_wire::CONTROL_REFUSED, refused(std::move(problem), near).text, now);
        return;
    }
    const auto a = (this->*handler_for(parsed->row->id))(control_call{client, m, *parsed, now});
    // No answer now: wait and calls answer later.
    if (a) answer_control(client, m, a->done ? mts_wire::CONTROL_DONE : mts_wire::CONTROL_REFUSED, a->text, now);
}

// Sends a text as one or more control replies under the request's token. Only m.token is read
// here, but m is also passed on to answer, which is why later answers build a small message to
// stand for the request.
void server::answer_control(client_id client, const mts_wire::message& m, std::int32_t status,
                            const std::string& given, millis now) {
    // A client takes no larger answer: it is told why in one line instead
    // (a state beyond what the default bounds allow, say).
    const bool too_large = given.size() > mts_wire::MAX_ANSWER_BYTES;
    const std::string refusal =
        too_large ? "the answer is " + std::to_string(given.size()) + " bytes, more than a client takes (" +
                        std::to_string(mts_wire::MAX_ANSWER_BYTES) + "); lower the limits that let it grow"
                  : std::string();
    const std::string& text = too_large ? refusal : given;
    // The client sees a refusal whatever status the handler gave; what the command changed stays
    // changed.
    if (too_large) status = mts_wire::CONTROL_REFUSED;
    mts_wire::message a;
    a.type = kind::control_reply;
    a.token = m.token;
    a.status = status;
    // In pieces of one datagram each, all but the last flagged FLAG_MORE.
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t left = text.size();
    // The body runs at least once, so an empty text still sends one reply. left is lowered before
    // the flags are set: a text of exactly MAX_PAYLOAD goes as one piece without FLAG_MORE, and
    // one byte more makes two.
    do {
        const std::size_t piece = std::min(left, mts_wire::MAX_PAYLOAD);
        left -= piece;
        a.flags = mts_wire::FLAG_PAYLOAD | (left != 0 ? mts_wire::FLAG_MORE : 0);
        answer(client, m, a, at, piece, false, now);
        at += piece;
    } while (left != 0);
}

std::optional<control_answer> server::command_state(const control_call& /*call*/) {
    return control_answer{true, state_json()};
}

std::optional<control_answer> server::command_replay(const control_call& /*call*/) {
    if (!replay_) return control_answer{false, "not replaying a capture"};
    return control_answer{true, replay_report()};
}

// The argument is handed on as the scenario's text itself, not as a file's name.
std::optional<control_answer> server::command_load(const control_call& call) {
    std::string why;
    if (!load_scenario(call.command.arguments[0], &why)) return control_answer{false, "load: " + why};
    return control_answer{true, "scenario loaded"};
}

std::optional<control_answer> server::command_reset(const control_call& /*call*/) {
    reset();
    return control_answer{true, "reset"};
}

// The arguments are checked (control_arguments.hpp) before a handler runs.
std::optional<control_answer> server::command_set_trap(const control_call& call) {
    const auto& a = call.command.arguments;
    if (!sim_.set_trap(a[0], a[1], *word32(a[2])))
        return refused("set trap: the daemon holds max_traps (" + std::to_string(sim_.bounds.max_traps) +
                       ") traps already");
    return control_answer{true, "trap set"};
}

std::optional<control_answer> server::command_set_counter_cache(const control_call& call) {
    // Needs one argument for each entry of counter_cache; the values are replaced together.
    for (std::size_t i = 0; i < sim_.counter_cache.size(); ++i)
        sim_.counter_cache[i] = *word32(call.command.arguments[i]);
    return control_answer{true, "counter cache set"};
}

std::optional<control_answer> server::command_set_change_time(const control_call& call) {
    sim_.change_time = *hex_bytes(call.command.arguments[0]);
    return control_answer{true, "change time set"};
}

std::optional<control_answer> server::command_faults(const control_call& call) {
    if (call.command.flag("--add")) {
        // After the rules in force, whose counts go on (answers by count).
        const std::string error = sim_core::add_fault_rules(sim_.faults, call.command.arguments[0]);
        if (!error.empty()) return refused("faults: " + error);
        return control_answer{true, "faults added"};
    }
    // Without --add the new plan replaces the old one, but only once the rules have parsed: on an
    // error the rules in force stay.
    std::string error;
    auto rules = sim_core::parse_fault_rules(call.command.arguments[0], &error);
    if (!rules) return refused("faults: " + error);
    sim_.faults = sim_core::fault_plan(std::move(*rules));
    return control_answer{true, "faults set"};
}

std::optional<control_answer> server::command_knob(const control_call& call) {
    const std::string& name = call.command.arguments[0];
    std::int64_t low = 0;
    std::int64_t high = 0;
    // The range comes from the knob's own table row, and the value was checked before the handler
    // ran, so parse_number has a value to dereference.
    knob_range(name, &low, &high);
    const std::int64_t v = *snmpd::host::parse_number(call.command.arguments[1], low, high);
    if (const auto* k = sim_core::find_knob(name)) {
        k->write(sim_, v);
    } else {
        // Setting stall to 0 here serves the held requests first; the answer to this command is
        // made afterwards.
        for (std::size_t i = 0; i < DAEMON_KNOBS.size(); ++i)
            if (name == DAEMON_KNOBS[i].name) set_daemon_knob(static_cast<daemon_knob>(i), v, call.now);
    }
    return control_answer{true, "knob " + name + " set to " + std::to_string(v)};
}

// calls [--json|--trace-events] [--since N] [--clear]: the calls kept, one
// line each, written as the client reads them (calls.cpp), or as a
// timeline.
std::optional<control_answer> server::command_calls(const control_call& call) {
    const auto since = static_cast<std::uint64_t>(call.command.number("--since").value_or(0));
    // Unlike the line forms, the timeline is built whole in memory, so it falls under
    // answer_control's size limit. --clear then forgets every kept call, those at or below since
    // included.
    if (call.command.flag("--trace-events")) {
        std::string timeline = calls_timeline(history_, since);
        if (call.command.flag("--clear")) history_.clear();
        return control_answer{true, std::move(timeline)};
    }
    // The closing 0 is a.last, which answer_calls sets to the newest number. --clear takes effect
    // only after the last piece and only up to that number, so calls that arrive meanwhile stay.
    answer_calls(
        {call.client, call.message.token, call.command.flag("--json"), call.command.flag("--clear"), since, 0},
        call.now);
    return std::nullopt;
}

// wait CALL [--feature NAME] [--since N] [--timeout MS]: served at once, or
// held until a matching call comes or its time-out.
std::optional<control_answer> server::command_wait(const control_call& call) {
    const parsed_command& p = call.command;
    const std::string* feature = p.option("--feature");
    waiting_call w{call.client,
                   call.message.token,
                   p.arguments[0],
                   feature != nullptr ? *feature : "",
                   static_cast<std::uint64_t>(p.number("--since").value_or(0)),
                   0};
    const std::int64_t timeout = command_wait_ms(p);
    // Served already: at once.
    const sim_core::call_record* found = nullptr;
    // each_since cannot be stopped early, so the null test keeps the first match, which is the
    // oldest. The pointer leads into the history's ring and is used before another call can be
    // recorded.
    history_.each_since(w.since, [&](const sim_core::call_record& c) {
        if (found == nullptr && sim_core::call_matches(c, w.call, w.feature)) found = &c;
    });
    if (found != nullptr) {
        char line[sim_core::CALL_LINE_MAX];
        return control_answer{true, std::string(line, sim_core::write_call_json(*found, line, sizeof line))};
    }
    // A time-out of 0 only asks whether a matching call was served and takes no place in waits_.
    if (timeout == 0) return refused("wait: no " + w.call + " served");
    if (waits_.size() >= limits_[limit::max_waiting_commands])
        return refused("wait: max_waiting_commands (" + std::to_string(limits_[limit::max_waiting_commands]) +
                       ") waiting already");
    // With now 1000 and a time-out of 500 the wait ends at the first expire_waits whose now is
    // 1500 or later.
    w.deadline = call.now + timeout;
    waits_.push_back(std::move(w));
    return std::nullopt;
}

// Answers each parked wait that call c satisfies; one call can end several. The line is written at
// the first match and reused for the others, and with no match it is not written at all.
void server::answer_waits(const sim_core::call_record& c, millis now) {
    if (waits_.empty()) return;
    char line[sim_core::CALL_LINE_MAX];
    std::size_t n = 0;
    for (auto it = waits_.begin(); it != waits_.end();) {
        // since is exclusive: a wait with since 10 passes over call 10 and takes call 11.
        if (c.seq <= it->since || !sim_core::call_matches(c, it->call, it->feature)) {
            ++it;
            continue;
        }
        if (n == 0) n = sim_core::write_call_json(c, line, sizeof line);
        mts_wire::message m;
        m.type = kind::control;
        m.token = it->token;
        // The client and token are copied out before erase, which destroys the entry. Erasing
        // before the answer means a wait is answered once.
        const client_id to = it->client;
        it = waits_.erase(it);
        answer_control(to, m, mts_wire::CONTROL_DONE, std::string(line, n), now);
    }
}

void server::expire_waits(millis now) {
    for (auto it = waits_.begin(); it != waits_.end();) {
        if (it->deadline > now) {
            ++it;
            continue;
        }
        mts_wire::message m;
        m.type = kind::control;
        m.token = it->token;
        const client_id to = it->client;
        // Built while the entry still exists, since the text uses its call and feature.
        const std::string why =
            "wait: no " + it->call + (it->feature.empty() ? "" : " for " + it->feature) + " served in time";
        it = waits_.erase(it);
        answer_control(to, m, mts_wire::CONTROL_REFUSED, why, now);
    }
}

// Gives a report's value as JSON text, a bare number or an object, which goes into the state as it
// is.
std::string server::report_value(daemon_report r) const {
    switch (r) {
        case daemon_report::held_requests: return std::to_string(held_.size());
        case daemon_report::delayed_replies: return std::to_string(delayed_.size());
        case daemon_report::clients:
        case daemon_report::control_clients: {
            // A connection that has sent only control messages is a control
            // program's, not a feature's.
            std::size_t control_programs = 0;
            // With 5 connections of which 2 sent only control messages, clients is 3 and
            // control_clients 2. A connection that has sent nothing yet counts among the clients.
            for (const auto& [id, c] : clients_) control_programs += c.control && !c.requests ? 1 : 0;
            return std::to_string(r == daemon_report::clients ? clients_.size() - control_programs
                                                              : control_programs);
        }
        case daemon_report::calls:
            // The call history's figures.
            return R"({"kept":)" + std::to_string(history_.kept()) +
                   ",\"dropped\":" + std::to_string(history_.dropped()) +
                   ",\"last\":" + std::to_string(history_.last_seq()) +
                   ",\"waiting\":" + std::to_string(waits_.size()) + "}";
        case daemon_report::limits: return limits_.json();  // the bounds in force
    }
    return "null";
}

// Gathers the daemon's knobs and reports for the simulation's writer. Both loops cast an index to
// an enum, so DAEMON_KNOBS and DAEMON_REPORTS must keep the order of daemon_knob and
// daemon_report, or values appear under the wrong names.
std::string server::state_json() const {
    sim_core::host_state host;
    for (std::size_t i = 0; i < DAEMON_KNOBS.size(); ++i)
        host.knobs.emplace_back(DAEMON_KNOBS[i].name, daemon_knob_value(static_cast<daemon_knob>(i)));
    for (std::size_t i = 0; i < DAEMON_REPORTS.size(); ++i)
        host.members.emplace_back(DAEMON_REPORTS[i], report_value(static_cast<daemon_report>(i)));
    return sim_core::state_json(sim_, host);
}

}  // namespace snmpd_simd
