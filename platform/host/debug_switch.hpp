// MTS_SOCKET_DEBUG=1: the host transports say on standard error, one line
// each, what they tried and why it failed (curl's -v). Unset, empty or any
// other value: silent, as without it. Each library reads the switch once
// and keeps it; the line is written whole, so that lines of several
// threads do not mix.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#pragma GCC visibility push(hidden)

namespace snmpd::host {

inline constexpr const char* DEBUG_VARIABLE = "MTS_SOCKET_DEBUG";

inline bool debug_requested() {
    const char* value = std::getenv(DEBUG_VARIABLE);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// "PREFIX: " and the formatted text as one line on standard error (cut at
// 512 bytes).
__attribute__((format(printf, 2, 0))) inline void debug_vline(const char* prefix, const char* format,
                                                              std::va_list args) {
    char line[512];
    int at = std::snprintf(line, sizeof line, "%s: ", prefix);
    if (at < 0) return;
    if (static_cast<std::size_t>(at) < sizeof line) {
        const int n = std::vsnprintf(line + at, sizeof line - static_cast<std::size_t>(at), format, args);
        if (n > 0) at += n;
    }
    if (static_cast<std::size_t>(at) >= sizeof line - 1) at = static_cast<int>(sizeof line) - 2;
    line[at] = '\n';
    line[at + 1] = '\0';
    (void)std::fputs(line, stderr);
}

}  // namespace snmpd::host

#pragma GCC visibility pop
