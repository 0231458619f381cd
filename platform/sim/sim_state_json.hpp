// The simulated daemon's state as one JSON object: the one writer of it for
// every host. The host adds what belongs to it alone (the daemon process's
// clients, held requests and knobs of its own) through host_state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim_daemon.hpp"

namespace sim_core {

// A named number the host adds to the state.
using host_member = std::pair<std::string_view, std::int64_t>;

struct host_state {
    // Written inside "knobs", after the simulation's own.
    std::vector<host_member> knobs;
    // Written at the end of the object.
    std::vector<host_member> members;
};

// {"features":[...],"sap_maps":[...],...}: what the daemon holds, its
// counters, knobs and fault rules, then the host's members. It is a
// scenario (sim_scenario.hpp): it loads back to the same state.
std::string state_json(const daemon& d, const host_state& host);

// s as a JSON string (decode/'s escaping), appended to out.
void append_json_string(std::string& out, std::string_view s);

}  // namespace sim_core
