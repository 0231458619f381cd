// The daemon process's own knobs, beside the simulation's (sim_knobs.hpp):
// set by `knob NAME VALUE` and a scenario's "knobs", written in the state
// after the simulation's, listed by both programs' usage texts. Indexed by
// daemon_knob (server::set_daemon_knob acts on each).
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

}  // namespace snmpd_simd
