/*
 * Turns waits counted in time units into steady-clock deadlines, which changes to the wall clock
 * do not move. The unit is settled on first use and shared by later calls, while the
 * acknowledgement wait stays in plain milliseconds, whatever the unit.
 */
#include "time_unit.hpp"

#include <cstdio>
#include <cstdlib>

#include "command_line.hpp"

namespace mts_socket {

std::int64_t unit_ms() {
    static const std::int64_t unit = [] {
        const char* env = std::getenv("MTS_SOCKET_TIME_UNIT_MS");
        // An empty variable counts as unset: the default applies without a message.
        if (env == nullptr || *env == '\0') return std::int64_t{DEFAULT_UNIT_MS};
        const auto v = snmpd::host::parse_number(env, MIN_UNIT_MS, MAX_UNIT_MS);
        if (!v) {
            // Read once, so said once per process.
            (void)std::fprintf(stderr,
                               "libmts_socket: MTS_SOCKET_TIME_UNIT_MS=%s is not a number of milliseconds "
                               "from %d to %d (decimal or 0x hex); using %d\n",
                               env, MIN_UNIT_MS, MAX_UNIT_MS, DEFAULT_UNIT_MS);
            return std::int64_t{DEFAULT_UNIT_MS};
        }
        return *v;
    }();
    return unit;
}

clock_type::time_point after_units(std::uint32_t units) {
    return clock_type::now() + std::chrono::milliseconds(static_cast<std::int64_t>(units) * unit_ms());
}

clock_type::time_point after_ack_wait() { return clock_type::now() + std::chrono::milliseconds(ACK_WAIT_MS); }

}  // namespace mts_socket
