// The transport's time unit: one second, or MTS_SOCKET_TIME_UNIT_MS.
#pragma once

#include <chrono>
#include <cstdint>

namespace mts_socket {

using clock_type = std::chrono::steady_clock;

// Acknowledgements of receipt and heart-beat answers are never delayed by
// the daemon; one that has not come in this time will not come.
inline constexpr int ACK_WAIT_MS = 2000;

inline constexpr int DEFAULT_UNIT_MS = 1000;
inline constexpr int MIN_UNIT_MS = 1;
inline constexpr int MAX_UNIT_MS = 3600000;

// The unit in milliseconds, read from the environment once per process; a
// value out of range is said so on stderr, once, and the default used.
std::int64_t unit_ms();

// Now plus `units` of the time unit.
clock_type::time_point after_units(std::uint32_t units);

// Now plus the wait for an acknowledgement.
clock_type::time_point after_ack_wait();

}  // namespace mts_socket
