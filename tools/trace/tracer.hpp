// libsnmpd_trace.so: preloaded into a feature (LD_PRELOAD), it defines the
// nine transport functions, forwards each call unchanged to the next
// definition (the platform's, or the stand-in's) and records it.
//
//   SNMPD_TRACE           unset: forward only; "stderr"; or a file, appended
//                         (a timeline: written anew)
//   SNMPD_TRACE_FORMAT    text (the default), json, pcap or trace-events
//                         (trace_formats.hpp)
//   SNMPD_TRACE_PID       the traced process (set by the wrapper, or by the
//                         first process that loads the tracer)
//   SNMPD_TRACE_CHILDREN  1: the processes the traced one starts trace too
//
// It makes no transport call of its own, allocates nothing, and keeps on
// the feature's stack only small frames while the call is forwarded; the
// line is built after the call returned. Its writable state: the nine
// next definitions and the output, set at load, a flag that an output
// error clears, per thread a few words tying a received reply to the
// direct query it answers, and a timeline's bounded table of requests
// waiting for their reply.
//
// What the parts of the preloaded tracer share: whether it traces, where
// it writes, and the one line it says on standard error. The parts, one
// job each:
//   forwarding.hpp/.cpp      the next definition of each of the nine
//   open_output.cpp          the output chosen, opened and checked at load
//   traced_process.cpp       which process of a tree traces
//   query_tracking.cpp       per thread, the call recorded and tied to the
//                            query a received reply answers
//   entry_points.cpp         the nine functions the feature calls
// and the writers of the formats (trace_output.hpp).
#pragma once

#include "trace_output.hpp"

namespace snmpd::trace {

// The output: a descriptor, its format, and whether tracing is on (read
// and cleared with __atomic builtins: an output error stops it). Each is
// constant-initialized where it is defined (open_output.cpp).
// NOLINTBEGIN(bugprone-dynamic-static-initializers)
extern int out_fd;
extern format out_format;
extern int tracing;
// NOLINTEND(bugprone-dynamic-static-initializers)

inline bool on() { return __atomic_load_n(&tracing, __ATOMIC_RELAXED) != 0; }

// "snmpd_trace: " a b c, one line on standard error.
void say(const char* a, const char* b = "", const char* c = "");
// Stops tracing, once, saying `why` and errno's reason.
void stop(const char* why);
// Writes one call; an error stops tracing.
void emit(const event& e);

// Reads the environment, opens the output; true when this process traces.
bool start_tracing();
// In a forked child that traces on: an output of its own where the
// format needs one.
void output_forked();

// Whether this process is the one traced; records it when none is yet,
// and stops tracing in forked children unless they are followed.
bool traced_process();
// Whether this process is the first of the tree that traces (the one the
// wrapper started, or the first that loaded the tracer).
bool first_traced_process();

}  // namespace snmpd::trace
