#include "standin_debug.hpp"

#include <cstdarg>

#include "debug_switch.hpp"

namespace mts_standin::detail {

bool debugging() {
    static const bool on = snmpd::host::debug_requested();
    return on;
}

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, its format checked by the attribute at the declaration
void debug_line(const char* format, ...) {
    if (!debugging()) return;
    std::va_list args;
    va_start(args, format);
    snmpd::host::debug_vline("libmts_standin", format, args);
    va_end(args);
}

const char* mode_name(const state& s) {
    if (s.replay) return "replay";
    return s.simulating ? "simulated" : "scripted";
}

}  // namespace mts_standin::detail
