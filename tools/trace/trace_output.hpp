// What the tracer records of one transport call, and the ways it writes
// it (text line, JSON line, pcap packets, timeline events).
#pragma once

#include <cstddef>
#include <cstdint>

#include "snmpd_decode.hpp"
#include "trace_formats.hpp"

namespace snmpd::trace {

// One call. `flags` holds snmpd::capture::packet_flag bits saying which
// fields it has. Pointers point into the caller's memory, which the call
// is still holding.
struct event {
    decode::transport_fn fn;
    std::uint64_t ts_us;    // monotonic, at the call
    std::uint64_t wall_us;  // wall clock, at the call
    std::uint32_t elapsed_us;
    std::uint32_t flags;
    std::uint32_t opcode, kind, length;
    std::int32_t result;
    std::uint32_t timeout, node, sap, token;
    std::int32_t handle;
    bool has_strings;
    const char* str1;
    const char* str2;
    // The request payload (request packets), or the call's own words
    // (mts_recv's options, the heart-beat's argument) for call packets.
    const void* payload;
    std::size_t payload_length;
    // A reply: the reply buffer, or a received payload the caller read.
    bool has_reply;
    const void* reply;
    std::size_t reply_length;
    std::uint32_t reply_opcode;  // mts_recv and its reads: the direct query it answers, else 0
    std::uint32_t reply_kind;
    std::int32_t arg;          // sysmgr_heartbeat's argument
    std::uint32_t arg7, arg8;  // mts_send's last two
    bool token_of_sent;        // mts_rr_token_get: the token of the request just sent
};

// Writes `e` to `fd` in `f`. False when the write failed (the caller then
// stops tracing).
bool write_event(int fd, format f, const event& e);

// The pcap file header, written when the file is new (empty).
bool write_pcap_file_header(int fd);

// The timeline: started on an output opened empty (`seekable`: a regular
// file, kept loadable after every event), ended by finish_trace_events()
// at exit. A forked child that traces starts its own on `fd`.
bool start_trace_events(int fd, bool seekable);
void finish_trace_events();

}  // namespace snmpd::trace
