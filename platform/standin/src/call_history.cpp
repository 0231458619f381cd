// The stand-in's served requests as the daemon process's call history
// answers for them (snmpd-simctl calls, wait): the same records, written
// by the same code (platform/sim/call_log.hpp).
#include <unistd.h>

#include <algorithm>

#include "call_expect.hpp"
#include "call_log.hpp"
#include "decoder_fn.hpp"
#include "mts_standin.hpp"
#include "standin_state.hpp"

namespace mts_standin {
namespace {

namespace sim = sim_core;
using detail::state;
using detail::the_state;

// A logged request as the daemon records it; `kept` holds its record.
sim::call_record record_of(state& s, const call& c, std::uint64_t seq, std::int64_t time_us,
                           unsigned char (&kept)[sim::CALL_RECORD_KEPT]) {
    sim::call_record r;
    r.seq = seq;
    r.time_us = time_us;
    r.pid = static_cast<std::int32_t>(getpid());
    r.transport = detail::decoder_fn(c.function);
    r.opcode = c.opcode;
    r.op_kind = c.op_kind;
    r.length = static_cast<std::uint32_t>(c.payload.size());
    r.kept = sim::keep_record(r.transport, c.opcode, c.payload.data(), c.payload.size(), kept);
    r.record = kept;
    if (const detail::message* m = s.messages.find(c.message)) r.token = m->token;
    const bool refused = c.function != fn::sysmgr_heartbeat && c.result == -1;
    r.outcome = refused ? sim::call_outcome::not_delivered : sim::call_outcome::answered;
    // The status of an asynchronous request or a query comes in its reply,
    // which the log does not follow: none, as for a query in the daemon.
    r.has_status = refused || c.function == fn::cmi_req_resp || c.function == fn::sysmgr_heartbeat;
    r.status = static_cast<std::int32_t>(c.result);
    return r;
}

// Calls f(record) for each logged request numbered above `since`, in
// order, until f returns true; true when it did (caller holds the mutex).
template <class F>
bool each_request(state& s, std::uint64_t since, F f) {
    std::uint64_t seq = s.requests_cleared;
    for (std::size_t i = 0; i < s.log.size(); ++i) {
        if (!detail::is_request(s.log[i].function)) continue;
        if (++seq <= since) continue;
        unsigned char kept[sim::CALL_RECORD_KEPT];
        if (f(record_of(s, s.log[i], seq, s.log_time_us[i], kept))) return true;
    }
    return false;
}

std::string json_line(const sim::call_record& r) {
    char line[sim::CALL_LINE_MAX];
    return {line, sim::write_call_json(r, line, sizeof line)};
}

}  // namespace

std::vector<std::string> calls_json(std::uint64_t since) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    std::vector<std::string> out;
    each_request(s, since, [&](const sim::call_record& r) {
        out.push_back(json_line(r));
        return false;
    });
    return out;
}

std::vector<std::string> calls_text(std::uint64_t since) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    std::vector<std::string> out;
    each_request(s, since, [&](const sim::call_record& r) {
        char line[sim::CALL_LINE_MAX];
        out.emplace_back(line, sim::write_call_text(r, line, sizeof line));
        return false;
    });
    return out;
}

std::vector<std::string> verify_calls(const std::vector<expected_call>& expected, bool no_other_calls) {
    std::vector<sim::call_expectation> expectations;
    expectations.reserve(expected.size());
    for (const expected_call& e : expected) {
        sim::call_expectation x;
        x.function = e.function;
        x.at_least = e.at_least;
        if (e.at_most >= 0) x.at_most = static_cast<std::uint64_t>(e.at_most);
        for (const call_field& f : e.fields) {
            sim::json_value v;
            v.kind = f.number ? sim::json_value::type::number : sim::json_value::type::string;
            v.text = f.value;
            x.fields.emplace_back(f.name, std::move(v));
        }
        expectations.push_back(std::move(x));
    }
    return sim::expectation_misses(expectations, sim::parse_call_lines(calls_json()), no_other_calls);
}

std::uint64_t last_call() {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    return s.requests_cleared + static_cast<std::uint64_t>(std::ranges::count_if(
                                    s.log, [](const call& c) { return detail::is_request(c.function); }));
}

std::optional<std::string> wait_for_call(const std::string& call, const std::string& feature, std::uint64_t since,
                                         std::uint32_t timeout_ms) {
    state& s = the_state();
    std::unique_lock lock(s.mutex);
    std::optional<std::string> found;
    const auto look = [&] {
        return each_request(s, since, [&](const sim::call_record& r) {
            if (!sim::call_matches(r, call, feature)) return false;
            found = json_line(r);
            return true;
        });
    };
    s.call_logged.wait_for(lock, std::chrono::milliseconds(timeout_ms), look);
    return found;
}

}  // namespace mts_standin
