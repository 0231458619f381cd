// The calls recorded, after the forwarded call returned: each builds its
// event and emits it; the per-thread words that tie a received reply to
// the direct query it answers are kept here.
#pragma once

#include <time.h>

#include <cstdint>

#include "mts_transport.h"
#include "trace_output.hpp"

namespace snmpd::trace {

// Holds the timing helpers and the recorders used around a forwarded transport call. The caller
// takes now() before forwarding, since() right after, and hands both to the matching recorder with
// the arguments and result. Elapsed time comes from the monotonic clock alone, so setting the
// system's time does not distort it.
struct clock_reading {
    std::uint64_t mono_us;
    std::uint64_t wall_us;
};

// Drops the fraction of a microsecond: 2 s and 1999 ns give 2000001. The zeroed timespec makes a
// failed clock read return 0.
inline std::uint64_t read_us(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

inline clock_reading now() { return {read_us(CLOCK_MONOTONIC), read_us(CLOCK_REALTIME)}; }

// Stops at 0xFFFFFFFF, about 71 minutes, instead of wrapping to a small number.
inline std::uint32_t since(const clock_reading& start) {
    const std::uint64_t d = read_us(CLOCK_MONOTONIC) - start.mono_us;
    return d > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(d);
}

// length is the length word's value as passed by the caller; req_len itself is only tested for
// null.
void record_req_resp(std::uint32_t opcode, std::uint32_t op_kind, const void* req, void** resp,
                     const std::uint32_t* req_len, const char* str1, const char* str2, std::uint32_t sap,
                     mts_handle handle, std::uint32_t timeout, std::uint32_t length, const clock_reading& t,
                     std::uint32_t elapsed, std::int32_t result);
void record_send_request(std::uint32_t opcode, std::uint32_t op_kind, const void* req, std::uint32_t req_len,
                         const char* str1, const char* str2, const mts_addr* dest, mts_handle handle,
                         const mts_msg* msg, const clock_reading& t, std::uint32_t elapsed, std::int32_t result);
void record_send(mts_handle handle, const mts_addr* dest, std::uint32_t opcode, const void* payload,
                 std::uint32_t payload_len, const mts_msg* msg, std::uint32_t arg7, std::uint32_t arg8,
                 const clock_reading& t, std::uint32_t elapsed, std::int32_t result);
// Learns the opcode only if msg is the message last sent on this thread.
void record_token_get(const mts_msg* msg, const clock_reading& t, std::uint32_t elapsed, std::uint32_t token);
void record_recv(mts_handle handle, const mts_msg* msg, const mts_recv_opts* opts, const clock_reading& t,
                 std::uint32_t elapsed, std::int32_t result);
// payload is used only when fn is mts_payload_get, size only otherwise.
void record_payload_read(decode::transport_fn fn, const mts_msg* msg, const void* payload, std::uint32_t size,
                         const clock_reading& t, std::uint32_t elapsed);
void record_drop(mts_handle handle, const mts_msg* msg, const clock_reading& t, std::uint32_t elapsed);
void record_heartbeat(std::int32_t arg, const clock_reading& t, std::uint32_t elapsed, std::int32_t result);

}  // namespace snmpd::trace
