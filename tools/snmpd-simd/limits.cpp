#include "limits.hpp"

#include <cerrno>
#include <cstdlib>

namespace snmpd_simd {

static_assert(LIMITS.size() == LIMIT_COUNT);
// The table is indexed by its enum: each row at its own place.
constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < LIMITS.size(); ++i) {
        if (static_cast<std::size_t>(LIMITS[i].id) != i) return false;
        if (LIMITS[i].fallback < LIMITS[i].low || LIMITS[i].fallback > LIMITS[i].high) return false;
    }
    return true;
}
static_assert(rows_in_order());

limits::limits() {
    for (const limit_spec& s : LIMITS) value_[static_cast<std::size_t>(s.id)] = s.fallback;
}

bool limits::set(std::string_view assignment, std::string* error) {
    const std::size_t eq = assignment.find('=');
    const std::string_view name = assignment.substr(0, eq);
    for (const limit_spec& s : LIMITS) {
        if (name != s.name) continue;
        const std::string text(eq == std::string_view::npos ? std::string_view() : assignment.substr(eq + 1));
        char* end = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
        if (text.empty() || text.front() == '-' || text.size() > 20 || errno != 0 || *end != '\0' || v < s.low ||
            v > s.high) {
            *error = std::string("limit ") + s.name + ": a whole number from " + std::to_string(s.low) + " to " +
                     std::to_string(s.high);
            return false;
        }
        value_[static_cast<std::size_t>(s.id)] = v;
        return true;
    }
    for (const auto& f : sim_core::limit_fields) {
        if (name != f.name) continue;
        const std::string text(eq == std::string_view::npos ? std::string_view() : assignment.substr(eq + 1));
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || text.size() > 20 || errno != 0 || *end != '\0' ||
            !sim_core::set_limit(state_, name, v)) {
            *error = std::string("limit ") + f.name + ": a whole number from 0 to 4294967295";
            return false;
        }
        return true;
    }
    *error = "unknown limit " + std::string(name) + "; limits:";
    for (const limit_spec& s : LIMITS) *error += " " + std::string(s.name);
    for (const auto& f : sim_core::limit_fields) *error += " " + std::string(f.name);
    return false;
}

std::string limits::json() const {
    std::string out = "{";
    for (const limit_spec& s : LIMITS) {
        if (out.size() > 1) out += ',';
        out += '"';
        out += s.name;  // the table's own names: nothing to escape
        out += "\":" + std::to_string(value_[static_cast<std::size_t>(s.id)]);
    }
    for (const auto& f : sim_core::limit_fields)
        out += ",\"" + std::string(f.name) + "\":" + std::to_string(state_.*f.value);
    return out + "}";
}

std::string limits_help() {
    std::string out;
    for (const limit_spec& s : LIMITS) {
        out += "  " + std::string(s.name) + " (default " + std::to_string(s.fallback) + ", " +
               std::to_string(s.low) + " to " + std::to_string(s.high) + ")\n";
    }
    const sim_core::limits fallback;
    for (const auto& f : sim_core::limit_fields)
        out += "  " + std::string(f.name) + " (default " + std::to_string(fallback.*f.value) +
               ", 0 to 4294967295)\n";
    return out;
}

}  // namespace snmpd_simd
