/*
 * Holds the values of the daemon's bounds and makes the two texts that show them. A new object
 * takes the table's defaults; set then looks a name up in the process's table first and in the
 * simulation's fields second. An accepted value is followed by write_json, so the kept JSON text
 * stays in step with the numbers. The help text comes from the tables and a fresh set of
 * simulation limits, so it shows defaults whatever has been set.
 */
#include "limits.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "command_line.hpp"

namespace snmpd_simd {

static_assert(LIMITS.size() == LIMIT_COUNT);
// The table is indexed by its enum: each row at its own place.
constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < LIMITS.size(); ++i) {
        // With ids equal to places no id occurs twice, so the constructor gives each slot of
        // value_ its default. A row left out fails here too: the last one is then all zeros, id 0
        // at place 13.
        if (static_cast<std::size_t>(LIMITS[i].id) != i) return false;
        if (LIMITS[i].fallback < LIMITS[i].low || LIMITS[i].fallback > LIMITS[i].high) return false;
    }
    return true;
}
static_assert(rows_in_order());

limits::limits() {
    for (const limit_row& s : LIMITS) value_[static_cast<std::size_t>(s.id)] = s.fallback;
    write_json();
}

bool limits::set(std::string_view assignment, std::string* error, std::string* near) {
    // Only the first '=' splits: "a=1=2" is the name "a" and the value "1=2". Without one, the
    // name is the whole text and the value is empty.
    const std::size_t eq = assignment.find('=');
    const std::string_view name = assignment.substr(0, eq);
    const std::string_view text = eq == std::string_view::npos ? std::string_view() : assignment.substr(eq + 1);
    const auto refuse = [&](std::uint64_t low, std::uint64_t high) {
        *error = "limit " + std::string(name) + ": \"" + std::string(text) + "\" is not a whole number from " +
                 std::to_string(low) + " to " + std::to_string(high);
        return false;
    };
    for (const limit_row& s : LIMITS) {
        if (name != s.name) continue;
        const auto v =
            snmpd::host::parse_number(text, static_cast<std::int64_t>(s.low), static_cast<std::int64_t>(s.high));
        if (!v) return refuse(s.low, s.high);
        value_[static_cast<std::size_t>(s.id)] = static_cast<std::uint64_t>(*v);
        write_json();
        return true;
    }
    for (const auto& f : sim_core::limit_fields) {
        if (name != f.name) continue;
        const auto v = snmpd::host::parse_number(text, 0, UINT32_MAX);
        if (!v || !sim_core::set_limit(state_, name, *v)) return refuse(0, UINT32_MAX);
        write_json();
        return true;
    }
    std::vector<std::string_view> names(LIMITS.size() + std::size(sim_core::limit_fields));
    const auto name_of = [](const auto& row) { return std::string_view(row.name); };
    // The inner transform returns the place after the last name it wrote, index 14, and the outer
    // one goes on from there.
    std::ranges::transform(sim_core::limit_fields, std::ranges::transform(LIMITS, names.begin(), name_of).out,
                           name_of);
    *error = "unknown limit \"" + std::string(name) + "\"";
    // Set for an unknown name only; after a bad value *near is left as it was, which lets
    // take_limit choose its message.
    if (near != nullptr) *near = snmpd::host::closest_name(name, names);
    return false;
}

void limits::write_json() {
    std::string out = "{";
    for (const limit_row& s : LIMITS) {
        if (out.size() > 1) out += ',';
        out += '"';
        out += s.name;  // the table's own names: nothing to escape
        out += "\":" + std::to_string(value_[static_cast<std::size_t>(s.id)]);
    }
    for (const auto& f : sim_core::limit_fields)
        out += ",\"" + std::string(f.name) + "\":" + std::to_string(state_.*f.value);
    json_ = out + "}";
}

std::string limits_help() {
    std::string out;
    for (const limit_row& s : LIMITS) {
        out += "  " + std::string(s.name) + " (default " + std::to_string(s.fallback) + ", " +
               std::to_string(s.low) + " to " + std::to_string(s.high) + ")\n      " +
               snmpd::host::wrap_text(s.at_bound, 6, 6);
    }
    const sim_core::limits fallback;
    for (const auto& f : sim_core::limit_fields)
        out += "  " + std::string(f.name) + " (default " + std::to_string(fallback.*f.value) +
               ", 0 to 4294967295)\n";
    return out;
}

}  // namespace snmpd_simd
