// What the daemon process adds to the simulation's state (the simulation
// names none of it): its own knobs, beside the simulation's (sim_knobs.hpp),
// set by `knob NAME VALUE` and a scenario's "knobs", written in the state
// after the simulation's, listed by both programs' usage texts, indexed by
// daemon_knob (server::set_daemon_knob acts on each); and its reports, the
// members written at the end of `state` and taken, not restored, by a
// scenario (server::report_value writes each).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim_knobs.hpp"

namespace snmpd_simd {

enum class daemon_knob : std::uint8_t { delay_ms, stall };

inline constexpr std::int64_t MAX_DELAY_MS = 600000;

inline constexpr std::array<sim_core::host_knob, 2> DAEMON_KNOBS = {{
    {"delay_ms", 0, MAX_DELAY_MS, "every request is applied when it arrives; only its answer waits N ms"},
    {"stall", 0, 1, "while 1, requests are held: neither applied nor answered; 0 applies them in arrival order"},
}};

// Each row at its enum's place.
static_assert(std::string_view(DAEMON_KNOBS[static_cast<std::size_t>(daemon_knob::delay_ms)].name) == "delay_ms");
static_assert(std::string_view(DAEMON_KNOBS[static_cast<std::size_t>(daemon_knob::stall)].name) == "stall");

enum class daemon_report : std::uint8_t {
    held_requests,
    delayed_replies,
    clients,
    control_clients,
    calls,
    limits
};

inline constexpr std::array<std::string_view, 6> DAEMON_REPORTS = {
    "held_requests", "delayed_replies", "clients", "control_clients", "calls", "limits",
};
static_assert(DAEMON_REPORTS[static_cast<std::size_t>(daemon_report::limits)] == "limits");

}  // namespace snmpd_simd
