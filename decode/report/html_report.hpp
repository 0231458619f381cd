// A conversation between features and the daemon, and the one writer of
// its report as a self-contained HTML page: a sequence chart (a lifeline
// per process and thread, one for the daemon, an arrow per request and per
// answer, time flowing down), a table per exported function (count,
// failures by status name, p50, p99 and max of the elapsed time) and the
// requests that never got an answer. Inline SVG and CSS only: no script,
// style or font from elsewhere, so that it opens offline.
//
// Unlike the rest of decode/ this allocates: it is for host tools only
// (snmpd-replay report), never the tracer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace snmpd::report {

// The chart draws at most this many calls (the first ones); beyond them
// it says how many it left out, while the tables and the list of
// unanswered requests count every call. A chart of more rows is too long
// to read, and slow to lay out.
inline constexpr std::size_t CHART_MAX_CALLS = 2000;
// The unanswered requests listed one by one; beyond them their number.
inline constexpr std::size_t UNANSWERED_LISTED = 1000;

enum class call_shape : std::uint8_t {
    exchange,  // a request answered in the same call (cmi_req_resp, a heart-beat)
    request,   // an asynchronous request: its answer comes to a receive
    receive,   // an mts_recv: the answer to a request sent before, or to none known
};

struct call {
    call_shape shape = call_shape::exchange;
    std::uint64_t start_ns = 0;
    std::uint64_t end_ns = 0;
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    std::string function;  // the exported function that made it, else the transport call and opcode
    std::string status;    // the result's name, or its value in hex
    bool failed = false;   // a result other than success
    bool message = true;   // receive: a message came (false: a time-out, nothing to answer with)
    std::uint32_t token = 0;
    std::uint64_t join = 0;                // a request and the receive of its answer share it (0: none)
    std::uint32_t source = 0;              // its packet (pcap) or event (trace-events), from 1
    std::optional<std::size_t> answer;     // request: the receive that took its answer
    std::optional<std::size_t> answering;  // receive: the request it answers
};

struct conversation {
    std::string title;                   // the input's name
    const char* source_name = "packet";  // what call::source counts: "packet", "event"
    std::vector<call> calls;
    // Names of the lifelines where the input gives them: (pid, tid) and the name.
    struct thread_name {
        std::uint32_t pid;
        std::uint32_t tid;
        std::string name;
    };
    std::vector<thread_name> names;
    std::vector<std::string> notes;  // what the reader had to say (a tail cut short, events cut)
};

// Puts the calls in the order they started, and joins each asynchronous
// request to the first later receive of its process with the same `join`
// that answers none yet.
void join_answers(conversation& c);

// The page.
std::string render_html(const conversation& c);

}  // namespace snmpd::report
