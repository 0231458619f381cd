// Scenarios: the simulated daemon's whole state, knobs and fault rules as
// one JSON document (docs/scenarios.md), for both hosts. A document is
// checked whole before anything is applied: the result is a complete
// daemon, which the host puts in place of its own, or the JSON path of the
// first fault and why.
//
// What the state writer (sim_state_json.hpp) prints is a scenario: it
// loads back to the same state. Its counters (requests_handled,
// heartbeats, ...) and the host's reports (those its host_profile names)
// are taken and ignored; a loaded daemon starts counting afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scenario_file.hpp"
#include "sim_daemon.hpp"
#include "sim_knobs.hpp"
#include "sim_limits.hpp"

namespace sim_core {

// The environment variable that names a scenario for the in-process host.
inline constexpr const char* scenario_variable = "MTS_SIM_SCENARIO";


struct scenario {
    daemon state;  // the whole daemon the document describes, with the host's bounds
    // The host's knobs the document sets, in its order.
    std::vector<std::pair<std::string, std::int64_t>> host_knobs;
};

// What a host adds to the document, which its scenarios may therefore
// hold: knobs of its own (set, within their range) and report members
// (taken and ignored, as the simulation's own reports are). The
// simulation names none of them.
struct host_profile {
    // Not explicit: a host without reports passes its knobs alone.
    // cppcheck-suppress noExplicitConstructor
    host_profile(std::vector<host_knob> own_knobs = {}, std::vector<std::string_view> own_reports = {})
        : knobs(std::move(own_knobs)), reports(std::move(own_reports)) {}
    std::vector<host_knob> knobs;
    std::vector<std::string_view> reports;
};

// The daemon a scenario document describes, within `bounds`; members the
// document leaves out are those of a fresh daemon (fault rules: from
// MTS_SIM_FAULTS). nullopt and *error ("$.features[3]: longer than 255
// bytes") for a document that is not JSON or not a scenario.
std::optional<scenario> load_scenario(std::string_view text, const limits& bounds, const host_profile& host,
                                      std::string* error);

// A fresh daemon for the in-process host: the scenario that
// MTS_SIM_SCENARIO names when it is set and not empty, else a plain fresh
// daemon, with what the host accepts beside the simulation's members (the
// stand-in: the daemon process's knobs when off and its reports, so that
// its printed state loads). A scenario that
// cannot be read or is refused is reported on standard error and ends the
// process (exit status 2), as a bad MTS_SIM_FAULTS does: a run against a
// misspelt scenario would otherwise pass for one against it.
daemon fresh_daemon(const limits& bounds = {}, const host_profile& accepted = {});

}  // namespace sim_core
