// The one writer of timelines in the trace-event JSON format that Perfetto
// and chrome://tracing open, for the tracer, the daemon's call history and
// the report:
//
//   {"traceEvents":[
//   {"ph":"X","name":"snmp_register_feature: cmi_req_resp",...}
//   ,{"ph":"b",...}
//   ],"displayTimeUnit":"ns","metadata":{...}}
//
// A document is TRACE_EVENTS_OPENING, its events (each after the first
// preceded by TRACE_EVENTS_SEPARATOR), then a closing: render_closing()
// with what the writer has to say (events written, events cut beyond the
// cap, requests left without an answer), or TRACE_EVENTS_CLOSING alone.
// A writer that keeps the plain closing after its last event while it
// writes has a loadable file at every moment.
//
// Times come in nanoseconds and are written in the format's microseconds
// with three decimals. Each event is one JSON object on its own line,
// bounded like a JSON line (json_line.hpp): the members the viewers need
// (ph, name, cat, ts, dur, pid, tid, id, bp, s) come first and are kept;
// what does not fit of the caller's "args" is left out and the event says
// "truncated":true. Like the rest of decode/ it allocates nothing and
// needs no C++ run time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "json_line.hpp"

namespace snmpd::decode {

// The most events a writer puts in one document: the viewers slow down
// long before a million. The writer counts the rest as cut and says so in
// the closing's metadata.
inline constexpr std::uint64_t TRACE_EVENTS_MAX = 500000;
// The storage one event needs at most (a call's decoded request and reply
// in its args fit; more is left out).
inline constexpr std::size_t TRACE_EVENT_MAX_BYTES = 2048;
// The unanswered requests a closing names one by one; beyond them it
// gives their number.
inline constexpr std::size_t TRACE_EVENTS_UNANSWERED_LISTED = 32;
// The storage render_closing() needs for the longest closing.
inline constexpr std::size_t TRACE_EVENTS_CLOSING_MAX_BYTES = 512 + TRACE_EVENTS_UNANSWERED_LISTED * 192;

inline constexpr char TRACE_EVENTS_OPENING[] = "{\"traceEvents\":[\n";
inline constexpr char TRACE_EVENTS_SEPARATOR[] = ",";
inline constexpr char TRACE_EVENTS_CLOSING[] = "],\"displayTimeUnit\":\"ns\"}\n";

// The event types this project writes.
enum class trace_phase : char {
    complete = 'X',     // a slice: ts and dur
    async_begin = 'b',  // an asynchronous span's start, by cat and id
    async_end = 'e',
    flow_start = 's',   // an arrow from the slice enclosing ts ...
    flow_finish = 'f',  // ... to the slice enclosing ts ("bp":"e")
    metadata = 'M',     // process_name / thread_name: no ts
    instant = 'i',      // a moment on a thread ("s":"t")
};

struct trace_event {
    trace_phase ph;
    const char* name;  // null: no name (a metadata event names itself)
    const char* cat;   // null: none
    std::uint64_t ts_ns;
    std::uint64_t dur_ns;  // complete slices only
    std::uint32_t pid;
    std::uint32_t tid;
    bool has_id;  // async and flow events: their identity with cat
    std::uint64_t id;
};

// Starts `e` in `line` (storage of TRACE_EVENT_MAX_BYTES is enough):
// the caller may then add "args" (open_object(line, "args") ...
// close_object(line)) and ends it with finish(line).
void begin_event(json_line& line, char* storage, std::size_t capacity, const trace_event& e);

// A process_name (thread false) or thread_name metadata event naming
// `pid`/`tid` `name` (`length` bytes, escaped), whole in `storage`.
// Returns its length.
std::size_t render_name_event(char* storage, std::size_t capacity, bool thread, std::uint32_t pid,
                              std::uint32_t tid, const char* name, std::size_t length);

// A request that had no answer when the document was closed.
struct trace_unanswered {
    const char* name;
    std::uint64_t id;  // the id of its async span
    std::uint64_t ts_ns;
    std::uint32_t pid;
    std::uint32_t tid;
};

// What a closing says of the document.
struct trace_events_summary {
    const char* producer;            // "snmpd-trace", ...
    std::uint64_t written;           // events in the document
    std::uint64_t cut;               // events left out beyond the cap
    std::uint64_t unanswered;        // requests without an answer, all of them
    const trace_unanswered* listed;  // the first of them, up to
    std::size_t listed_count;        // TRACE_EVENTS_UNANSWERED_LISTED
};

// The closing with its metadata:
//   ],"displayTimeUnit":"ns","metadata":{"producer":"snmpd-trace",
//   "event_cap":500000,"events":N,"events_cut":N,"unanswered_count":N,
//   "unanswered":[{"name":...,"id":"...","ts":...,"pid":...,"tid":...}]}}
// Entries that do not fit `storage` are left out (unanswered_count still
// counts them). Returns its length; storage of
// TRACE_EVENTS_CLOSING_MAX_BYTES holds the longest.
std::size_t render_closing(char* storage, std::size_t capacity, const trace_events_summary& s);

}  // namespace snmpd::decode
