// The socket transport's lines under MTS_SOCKET_DEBUG=1 (debug_switch.hpp):
// each connection tried and why it failed, each exchange that got no
// answer or a refusal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "local_socket.hpp"

namespace mts_socket {

bool debugging();
// One line "libmts_socket: ..." on standard error when debugging.
void debug_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Why a connection to `path` failed, as the user would put it.
std::string failure_reason(const std::string& path, const connection& c);
// Whole milliseconds from now until `deadline` (0 once passed).
long long ms_until(std::chrono::steady_clock::time_point deadline);

}  // namespace mts_socket
