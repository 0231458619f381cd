// A control command's arguments checked, the one way: the daemon checks
// each command so before it carries it out, and snmpd-simctl before it
// connects, so that both refuse the same words in the same words (a value
// named with its range, an unknown knob or call with the closest name).
//
// Header only: snmpd-simctl links no simulation.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "call_log.hpp"
#include "command_line.hpp"
#include "constants.hpp"
#include "control_commands.hpp"
#include "daemon_members.hpp"
#include "sim_hex.hpp"
#include "sim_knobs.hpp"

namespace snmpd_simd {

// A knob's range by name, from either table; false for an unknown name.
inline bool knob_range(std::string_view name, std::int64_t* low, std::int64_t* high) {
    if (const auto* k = sim_core::find_knob(name)) {
        *low = k->low;
        *high = k->high;
        return true;
    }
    const auto* own = std::ranges::find_if(DAEMON_KNOBS, [name](const auto& k) { return name == k.name; });
    if (own == DAEMON_KNOBS.end()) return false;
    *low = own->low;
    *high = own->high;
    return true;
}

// Every knob's name, the simulation's first.
inline std::vector<std::string_view> knob_names() {
    std::vector<std::string_view> out(std::size(sim_core::SIM_KNOBS) + DAEMON_KNOBS.size());
    const auto name = [](const auto& k) { return std::string_view(k.name); };
    const auto next = std::ranges::transform(sim_core::SIM_KNOBS, out.begin(), name).out;
    std::ranges::transform(DAEMON_KNOBS, next, name);
    return out;
}

// What is wrong with the parsed command's arguments (one line), or empty;
// *near the closest known name of a misspelt one, or empty.
inline std::string argument_problem(const parsed_command& p, std::string* near) {
    near->clear();
    const auto& a = p.arguments;
    const auto not_a_number = [](const std::string& what, const std::string& text, std::int64_t low,
                                 std::int64_t high) {
        return what + " \"" + text + "\" is not a number from " + std::to_string(low) + " to " +
               std::to_string(high);
    };
    switch (p.row->id) {
        case command_id::set_trap:
            if (a[0].size() > snmpd::frame::TRAP_GROUP_MAX) return "set trap: GROUP is up to 63 characters";
            if (a[1].size() > snmpd::frame::TRAP_NAME_MAX) return "set trap: NAME is up to 255 characters";
            if (!snmpd::host::parse_number(a[2], 0, UINT32_MAX))
                return not_a_number("set trap: STATUS", a[2], 0, UINT32_MAX);
            return {};
        case command_id::set_counter_cache: {
            const auto bad = std::ranges::find_if(
                a, [](const std::string& v) { return !snmpd::host::parse_number(v, 0, UINT32_MAX).has_value(); });
            if (bad != a.end()) return not_a_number("set counter_cache:", *bad, 0, UINT32_MAX);
            return {};
        }
        case command_id::set_change_time: {
            std::vector<unsigned char> bytes;
            std::size_t bad_at = 0;
            if (a[0].size() % 2 != 0 || a[0].size() / 2 > sim_core::SIM_CHANGE_TIME_MAX ||
                !sim_core::append_hex_pairs(a[0], bytes, &bad_at))
                return "set change_time: \"" + a[0] +
                       "\" is not up to 1024 bytes in hexadecimal, two digits a byte";
            return {};
        }
        case command_id::knob: {
            std::int64_t low = 0;
            std::int64_t high = 0;
            if (!knob_range(a[0], &low, &high)) {
                const auto names = knob_names();
                *near = snmpd::host::closest_name(a[0], names);
                return "knob: unknown knob \"" + a[0] + "\"";
            }
            if (!snmpd::host::parse_number(a[1], low, high))
                return not_a_number("knob " + a[0] + ":", a[1], low, high);
            return {};
        }
        case command_id::wait: {
            std::string_view closest;
            if (!sim_core::known_call(a[0], &closest)) {
                *near = closest;
                return "wait: unknown call \"" + a[0] + "\" (a function's name or a known opcode)";
            }
            return {};
        }
        case command_id::calls:
            if (p.flag("--json") && p.flag("--trace-events"))
                return "calls: --json and --trace-events are two forms; give one";
            return {};
        default: return {};
    }
}

}  // namespace snmpd_simd
