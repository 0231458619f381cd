// The simulated daemon's state as one JSON object: the one writer of it for
// every host. The host adds what belongs to it alone (the daemon process's
// clients, held requests and knobs of its own) through host_state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim_daemon.hpp"
#include "sim_json.hpp"

namespace sim_core {

// A named number the host adds to the state.
using host_member = std::pair<std::string_view, std::int64_t>;
// A member the host adds at the end, its value as JSON text.
using host_report = std::pair<std::string_view, std::string>;

struct host_state {
    // Written inside "knobs", after the simulation's own.
    std::vector<host_member> knobs;
    // Written at the end of the object, in this order. Their keys are the
    // host's to name: it passes them to the scenario loader as reports.
    std::vector<host_report> members;
};

// One member of the state document, in the order written: how the state
// writer writes its value, and how a scenario reads it back (the loader's
// method, sim_scenario.cpp; null for a report, taken and ignored on load).
// The one table of the document's members: state_members().
class scenario_loader;
struct state_member {
    const char* key;
    bool (scenario_loader::*read)(const json_value& v, const std::string& path);
    void (*write)(std::string& out, const daemon& d, const host_state& host);
};
std::span<const state_member> state_members();

// The writers of the members, one each (sim_state_json.cpp).
namespace state_writer {
using writer = void(std::string& out, const daemon& d, const host_state& host);
writer features, sap_maps, mibs, traps, sys_info_types, sys_info, password_updates, users_without_role,
    lock_owner, counter_cache, change_time, requests_handled, requests_not_delivered, heartbeats, knobs, faults;
}  // namespace state_writer

// {"features":[...],"sap_maps":[...],...}: what the daemon holds, its
// counters, knobs and fault rules (state_members()), then the host's
// members. It is a scenario (sim_scenario.hpp): it loads back to the same
// state.
std::string state_json(const daemon& d, const host_state& host);

// s as a JSON string (decode/'s escaping), appended to out.
void append_json_string(std::string& out, std::string_view s);

}  // namespace sim_core
