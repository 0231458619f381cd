// The call history as a timeline in the trace-event format that Perfetto
// and chrome://tracing open (decode/trace_events.hpp, the one writer):
// the daemon's view of its clients, `calls --trace-events`.
//
//   - one track per client process (pid and tid are the client's pid),
//     named by its process name where /proc still shows it;
//   - each request answered at once: a slice from its arrival to its
//     answer;
//   - a request held by stall or delayed by delay_ms: an asynchronous
//     span from arrival to answer (cat "held" or "delayed"), left open
//     while it waits, and then listed as unanswered in the metadata;
//   - a lost request: an instant at its arrival (cat "lost"), listed as
//     unanswered too.
// Each event's args: seq, transport, token, feature (where the record has
// one), outcome, status and status_name (null without an answer).
#pragma once

#include <cstdint>
#include <string>

#include "call_history.hpp"

namespace snmpd_simd {

// The calls kept with a number above `since`, as one document.
std::string calls_timeline(const call_history& history, std::uint64_t since);

}  // namespace snmpd_simd
