// Control commands (snmpd-simctl): a control message's words parsed,
// checked and carried out; the answer is a text, or the state as JSON
// (the simulation's one writer, with what the daemon process adds).
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "call_log.hpp"
#include "server.hpp"
#include "sim_hex.hpp"
#include "sim_limits.hpp"
#include "sim_scenario.hpp"
#include "sim_state_json.hpp"

namespace snmpd_simd {
namespace {

using mts_wire::kind;

constexpr std::uint32_t MAX_DELAY_MS = 600000;
constexpr std::size_t MAX_CONTROL_ARGS = 16;
using sim_core::SIM_CHANGE_TIME_MAX;
using snmpd::frame::TRAP_GROUP_MAX;  // the trap status query's fields, terminator inside
using snmpd::frame::TRAP_NAME_MAX;

// A whole decimal (or 0x hexadecimal) number in [low, high].
std::optional<std::int64_t> number(const std::string& text, std::int64_t low, std::int64_t high) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || v < low || v > high) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

std::optional<bytes> hex_bytes(const std::string& text) {
    if (text.size() % 2 != 0 || text.size() / 2 > SIM_CHANGE_TIME_MAX) return std::nullopt;
    bytes out;
    std::size_t bad_at = 0;
    if (!sim_core::append_hex_pairs(text, out, &bad_at)) return std::nullopt;
    return out;
}

const char* const usage =
    "commands: state | reset | replay | load SCENARIO | calls [--json] [--since N] [--clear] | "
    "wait CALL [--feature NAME] [--since N] [--timeout MS] | set trap GROUP NAME STATUS | set counter_cache A B "
    "C D | "
    "set change_time HEX | faults RULES | knob NAME VALUE (fail_next_requests, unreachable, "
    "fail_next_heartbeats, lose_next_replies, resize_next_reply, delay_ms, stall)";

}  // namespace

void server::reset() {
    sim_ = sim_core::daemon{sim_.bounds};
    held_.clear();
    for (auto& [id, c] : clients_) c.held = 0;
    history_.clear();
    delay_ms_ = 0;
    stalled_ = false;
}

std::optional<sim_core::scenario> server::read_scenario(std::string_view text, const sim_core::limits& bounds,
                                                        std::string* error) {
    static const std::vector<sim_core::host_knob> own{{"delay_ms", 0, MAX_DELAY_MS}, {"stall", 0, 1}};
    return sim_core::load_scenario(text, bounds, own, error);
}

void server::apply_scenario(sim_core::scenario s) {
    reset();  // held requests go, as at a reset
    sim_ = std::move(s.state);
    for (const auto& [name, value] : s.host_knobs) {
        if (name == "delay_ms") delay_ms_ = static_cast<std::uint32_t>(value);
        if (name == "stall") stalled_ = value == 1;
    }
}

bool server::load_scenario(std::string_view text, std::string* error) {
    auto s = read_scenario(text, sim_.bounds, error);
    if (!s) return false;
    apply_scenario(std::move(*s));
    return true;
}

void server::control(client_id client, const mts_wire::message& m, millis now) {
    // The command's words, each ended by a zero byte.
    std::vector<std::string> args;
    bool well_formed = m.payload_length > 0 && m.payload[m.payload_length - 1] == 0;
    for (std::uint32_t at = 0; well_formed && at < m.payload_length;) {
        const auto* word = reinterpret_cast<const char*>(m.payload + at);
        const std::size_t n = std::strlen(word);  // ends inside: the last byte is 0
        args.emplace_back(word, n);
        at += static_cast<std::uint32_t>(n) + 1;
        if (args.size() > MAX_CONTROL_ARGS) well_formed = false;
    }
    if (well_formed && !args.empty() && args[0] == "wait") {
        wait_for_call(client, m, args, now);
        return;
    }
    bool done = false;
    const std::string text = well_formed ? command(args, now, &done) : std::string(usage);
    answer_control(client, m, done ? 0 : 1, text, now);
}

void server::answer_control(client_id client, const mts_wire::message& m, std::int32_t status,
                            const std::string& text, millis now) {
    mts_wire::message a;
    a.type = kind::control_reply;
    a.token = m.token;
    a.status = status;
    // In pieces of one datagram each, all but the last flagged FLAG_MORE.
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t left = text.size();
    do {
        const std::size_t piece = std::min(left, mts_wire::MAX_PAYLOAD);
        left -= piece;
        a.flags = mts_wire::FLAG_PAYLOAD | (left != 0 ? mts_wire::FLAG_MORE : 0);
        answer(client, m, a, at, piece, false, now);
        at += piece;
    } while (left != 0);
}

// One branch per control command: NOLINTNEXTLINE(readability-function-cognitive-complexity)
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
    if (n == 2 && args[0] == "load") {
        std::string why;
        if (!load_scenario(args[1], &why)) return "load: " + why;
        *done = true;
        return "scenario loaded";
    }
    if (n >= 1 && args[0] == "calls") return calls_text(args, done);
    if (n == 1 && args[0] == "reset") {
        reset();
        *done = true;
        return "reset";
    }
    if (n >= 2 && args[0] == "set") {
        if (args[1] == "trap" && n == 5) {
            const auto status = number(args[4], 0, UINT32_MAX);
            if (!status || args[2].size() > TRAP_GROUP_MAX || args[3].size() > TRAP_NAME_MAX)
                return "set trap: GROUP (up to 63 characters) NAME (up to 255) STATUS (0 to 4294967295)";
            if (!sim_.set_trap(args[2], args[3], static_cast<std::uint32_t>(*status)))
                return "set trap: the daemon holds max_traps (" + std::to_string(sim_.bounds.max_traps) +
                       ") traps already";
            *done = true;
            return "trap set";
        }
        if (args[1] == "counter_cache" && n == 6) {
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
        auto rules = sim_core::parse_fault_rules(args[1], &error);
        if (!rules) return "faults: " + error;
        sim_.faults = sim_core::fault_plan(std::move(*rules));
        *done = true;
        return "faults set";
    }
    if (n == 3 && args[0] == "knob") {
        const std::string& name = args[1];
        std::int64_t value = 0;  // as set, echoed in the answer
        if (name == "delay_ms") {
            const auto v = number(args[2], 0, MAX_DELAY_MS);
            if (!v) return "knob delay_ms: 0 to 600000";
            delay_ms_ = static_cast<std::uint32_t>(*v);
            value = *v;
        } else if (name == "stall") {
            const auto v = number(args[2], 0, 1);
            if (!v) return "knob stall: 0 or 1";
            stalled_ = *v == 1;
            value = *v;
            if (!stalled_) {
                // Released in arrival order; a request whose client went is
                // already gone from the queue.
                std::deque<held_request> release;
                release.swap(held_);
                for (auto& [id, c] : clients_) c.held = 0;
                for (const held_request& h : release) {
                    mts_wire::message m;
                    serving_ = h.seq;
                    if (mts_wire::parse(h.datagram.data(), h.datagram.size(), &m) == 0)
                        apply(h.client, m, h.fault, now);
                }
                serving_ = 0;
            }
        } else {
            const auto v = number(args[2], INT32_MIN, UINT32_MAX);
            if (!v || !sim_core::set_knob(sim_, name, *v))
                return "knob " + name + ": unknown, or the value is out of range; " + usage;
            value = *v;
        }
        *done = true;
        return "knob " + name + " set to " + std::to_string(value);
    }
    return usage;
}

// calls [--json] [--since N] [--clear]: the calls kept, one line each.
std::string server::calls_text(const std::vector<std::string>& args, bool* done) {
    bool json = false;
    bool clear = false;
    std::uint64_t since = 0;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--json") {
            json = true;
        } else if (args[i] == "--clear") {
            clear = true;
        } else if (args[i] == "--since" && i + 1 < args.size()) {
            const auto v = number(args[++i], 0, INT64_MAX);
            if (!v) return "calls --since: a call's number, 0 or more";
            since = static_cast<std::uint64_t>(*v);
        } else {
            return "calls: [--json] [--since N] [--clear]";
        }
    }
    std::string out;
    char line[sim_core::CALL_LINE_MAX];
    history_.each_since(since, [&](const sim_core::call_record& c) {
        const std::size_t n = json ? sim_core::write_call_json(c, line, sizeof line)
                                   : sim_core::write_call_text(c, line, sizeof line);
        out.append(line, n);
    });
    if (clear) history_.clear();
    *done = true;
    return out;
}

// wait CALL [--feature NAME] [--since N] [--timeout MS]: its options one
// branch each, then served at once or held.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
bool server::wait_for_call(client_id client, const mts_wire::message& m, const std::vector<std::string>& args,
                           millis now) {
    constexpr std::int64_t DEFAULT_WAIT_MS = 5000;
    waiting_call w{client, m.token, "", "", 0, 0};
    std::int64_t timeout = DEFAULT_WAIT_MS;
    bool usable = args.size() >= 2 && !args[1].empty() && args[1][0] != '-';
    if (usable) w.call = args[1];
    for (std::size_t i = 2; usable && i < args.size(); ++i) {
        const bool valued = i + 1 < args.size();
        if (valued && args[i] == "--feature") {
            w.feature = args[++i];
        } else if (valued && args[i] == "--since") {
            const auto v = number(args[++i], 0, INT64_MAX);
            usable = v.has_value();
            w.since = v ? static_cast<std::uint64_t>(*v) : 0;
        } else if (valued && args[i] == "--timeout") {
            const auto v = number(args[++i], 0, 3600000);
            usable = v.has_value();
            timeout = v ? *v : 0;
        } else {
            usable = false;
        }
    }
    if (!usable) {
        answer_control(client, m, 1, "wait CALL [--feature NAME] [--since N] [--timeout MS (0 to 3600000)]", now);
        return true;
    }
    // Served already: at once.
    const sim_core::call_record* found = nullptr;
    history_.each_since(w.since, [&](const sim_core::call_record& c) {
        if (found == nullptr && sim_core::call_matches(c, w.call, w.feature)) found = &c;
    });
    if (found != nullptr) {
        char line[sim_core::CALL_LINE_MAX];
        answer_control(client, m, 0, std::string(line, sim_core::write_call_json(*found, line, sizeof line)),
                       now);
        return true;
    }
    if (timeout == 0 || waits_.size() >= limits_[limit::max_waiting_commands]) {
        answer_control(client, m, 1,
                       timeout == 0
                           ? "wait: no " + w.call + " served"
                           : "wait: max_waiting_commands (" +
                                 std::to_string(limits_[limit::max_waiting_commands]) + ") waiting already",
                       now);
        return true;
    }
    w.deadline = now + timeout;
    waits_.push_back(std::move(w));
    return false;
}

void server::answer_waits(const sim_core::call_record& c) {
    if (waits_.empty()) return;
    char line[sim_core::CALL_LINE_MAX];
    std::size_t n = 0;
    for (auto it = waits_.begin(); it != waits_.end();) {
        if (c.seq <= it->since || !sim_core::call_matches(c, it->call, it->feature)) {
            ++it;
            continue;
        }
        if (n == 0) n = sim_core::write_call_json(c, line, sizeof line);
        mts_wire::message m;
        m.type = kind::control;
        m.token = it->token;
        const client_id to = it->client;
        it = waits_.erase(it);
        answer_control(to, m, 0, std::string(line, n), 0);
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
        const std::string why =
            "wait: no " + it->call + (it->feature.empty() ? "" : " for " + it->feature) + " served in time";
        it = waits_.erase(it);
        answer_control(to, m, 1, why, now);
    }
}

std::string server::state_json() const {
    sim_core::host_state host;
    host.knobs = {{"delay_ms", delay_ms_}, {"stall", stalled_ ? 1 : 0}};
    // A connection that has sent only control messages is a control
    // program's, not a feature's.
    std::int64_t control_programs = 0;
    for (const auto& [id, c] : clients_) control_programs += c.control && !c.requests ? 1 : 0;
    host.members = {{"held_requests", static_cast<std::int64_t>(held_.size())},
                    {"delayed_replies", static_cast<std::int64_t>(delayed_.size())},
                    {"clients", static_cast<std::int64_t>(clients_.size()) - control_programs},
                    {"control_clients", control_programs}};
    std::string o = sim_core::state_json(sim_, host);
    // The bounds in force, as an object of their own at the end.
    o.pop_back();  // the closing brace
    // The call history's figures, and the bounds in force.
    o += R"(,"calls":{"kept":)" + std::to_string(history_.kept()) +
         ",\"dropped\":" + std::to_string(history_.dropped()) +
         ",\"last\":" + std::to_string(history_.last_seq()) + ",\"waiting\":" + std::to_string(waits_.size()) +
         "}";
    return o + ",\"limits\":" + limits_.json() + "}";
}

}  // namespace snmpd_simd
