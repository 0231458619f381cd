// What the tracer's writers (text_writer.cpp, json_writer.cpp,
// pcap_writer.cpp, trace_events_writer.cpp) share: the one-write output,
// the decoded records of a call, the ids of the calling process and
// thread.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "snmpd_capture.hpp"
#include "snmpd_decode.hpp"
#include "trace_output.hpp"

namespace snmpd::trace {

// The longest line: a trap status query with full group and name fields,
// escaped, fits several times over; a line that still does not fit is
// written with its records abridged.
inline constexpr std::size_t LINE_MAX = 2048;

// Writes every byte of `iov` (a short write continues, EINTR retries).
// A write that fails half-way into a regular file (a full disk, the file
// size limit) is cut back, so that the file ends on the last whole line
// or packet; the file size limit never sends the feature SIGXFSZ.
bool write_all(int fd, iovec* iov, int count);
// The same at offset `at` (the timeline, which places its events itself).
bool pwrite_all(int fd, iovec* iov, int count, off_t at);

// Whether the process has a file size limit (ulimit -f), read at load:
// writes then hold SIGXFSZ back and take it away again when they caused
// it, so that the limit ends tracing with EFBIG and not the feature.
void note_file_size_limit();
bool write_line(int fd, const decode::text_buffer& line);

// Whether `flags` has `bit` (a capture::packet_flag).
inline bool has(std::uint32_t flags, std::uint32_t bit) { return (flags & bit) != 0; }

inline bool is_request(decode::transport_fn fn) {
    return fn == decode::transport_fn::cmi_req_resp || fn == decode::transport_fn::cmi_send_request ||
           fn == decode::transport_fn::mts_send;
}

// The request record and the reply of `e`, decoded.
void decode_records(const event& e, decode::record& request, decode::record& reply);

std::uint32_t process_id();
std::uint32_t thread_id();

// A string argument as far as a trace keeps it.
inline std::size_t string_size(const char* s) { return s != nullptr ? strnlen(s, capture::MAX_STRING) : 0; }

// The writers.
bool write_text(int fd, const event& e);
bool write_json(int fd, const event& e);
bool write_pcap(int fd, const event& e);
bool write_trace_events(int fd, const event& e);

}  // namespace snmpd::trace
