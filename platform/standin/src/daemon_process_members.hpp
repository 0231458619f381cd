// What a state printed by the daemon process (snmpd-simctl state) holds
// beyond the simulation's own members, so that the stand-in loads it as a
// scenario (MTS_SIM_SCENARIO): the daemon's knobs, taken only when off
// (they have no meaning in-process), and its reports, taken and ignored.
// A copy of the daemon's table (tools/snmpd-simd/daemon_members.hpp),
// which the stand-in does not include; the suite checks the two alike
// (tests/platform/standin/daemon_members_test.cpp).
#pragma once

#include "sim_scenario.hpp"

namespace mts_standin::detail {

inline const sim_core::host_profile& daemon_process_members() {
    static const sim_core::host_profile members(
        {{"delay_ms", 0, 0, "off in-process"}, {"stall", 0, 0, "off in-process"}},
        {"held_requests", "delayed_replies", "clients", "control_clients", "calls", "limits"});
    return members;
}

}  // namespace mts_standin::detail
