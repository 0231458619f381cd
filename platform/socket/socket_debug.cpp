/*
 * Gates the transport's diagnostic lines behind one switch, turns connection errors into text and
 * measures the time left before a deadline. The switch is asked once and its answer kept, so it
 * holds for the life of the process.
 */
#include "socket_debug.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>

#include "debug_switch.hpp"

namespace mts_socket {

bool debugging() {
    static const bool on = snmpd::host::debug_requested();
    return on;
}

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, its format checked by the attribute at the declaration
void debug_line(const char* format, ...) {
    if (!debugging()) return;
    std::va_list args;
    va_start(args, format);
    snmpd::host::debug_vline("libmts_socket", format, args);
    va_end(args);
}

std::string failure_reason(const std::string& path, const connection& c) {
    switch (c.error) {
        case ENOENT: return "no such file (is snmpd-simd running, on this path?)";
        case ECONNREFUSED: {
            // A file that is no socket refuses too.
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) return "not a socket";
            return "refused: nothing listens there (a daemon that has gone left its socket)";
        }
        case ENOTSOCK: return "not a socket";
        default: return connect_failure(c);
    }
}

long long ms_until(std::chrono::steady_clock::time_point deadline) {
    // Rounded up, so 0 means the deadline has come: 0.3 ms left gives 1, and 5 ms past it gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max<long long>(left.count(), 0);
}

}  // namespace mts_socket
