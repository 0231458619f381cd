#include "time_unit.hpp"

#include <cerrno>
#include <cstdlib>

namespace mts_socket {

std::int64_t unit_ms() {
    static const std::int64_t unit = [] {
        const char* env = std::getenv("MTS_SOCKET_TIME_UNIT_MS");
        if (env == nullptr || *env == '\0') return std::int64_t{1000};
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(env, &end, 10);
        if (errno != 0 || *end != '\0' || v < 1 || v > 3600000) return std::int64_t{1000};
        return static_cast<std::int64_t>(v);
    }();
    return unit;
}

clock_type::time_point after_units(std::uint32_t units) {
    return clock_type::now() + std::chrono::milliseconds(static_cast<std::int64_t>(units) * unit_ms());
}

clock_type::time_point after_ack_wait() {
    return clock_type::now() + std::chrono::milliseconds(ACK_WAIT_MS);
}

}  // namespace mts_socket
