// mts_sim.hpp - the simulated daemon of the transport stand-in, for C++.
//
// The same daemon as mts_sim.h (read its comment for how it answers, its
// statuses and the mode rule), with state queries that return whole lists.
// The stand-in starts in simulated mode; scripting it (mts_standin::push_*,
// set_default_*, mts_standin::reset()) switches to scripted mode, and
// mts_sim::reset() switches back with a fresh daemon.
//
// C++17 or later (the CMake target snmpd_client::mts_standin asks for it).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mts_sim.h"
#include "mts_standin.hpp"

namespace mts_sim {

using bytes = mts_standin::bytes;
using owner = std::array<std::uint32_t, 2>;
using counters = std::array<std::uint32_t, 4>;

// Simulated mode with a fresh daemon; knobs, queued replies, the call log
// and the stand-in's messages are cleared too.
void reset();
bool active();

// Fault knobs (see mts_sim.h): true when set; false, and the knob left as
// it was, for a value outside its range (counts up to 2^31 - 1, delta
// from -65536 to 65536).
bool fail_next_requests(std::uint32_t n);
bool set_unreachable(bool on);
bool fail_next_heartbeats(std::uint32_t n);
bool lose_next_replies(std::uint32_t n);
bool resize_next_reply(std::int32_t delta);
// Fault rules in the grammar of MTS_SIM_FAULTS (see mts_sim.h): the empty
// string, or what is wrong with the text (the rules then stay as they were).
std::string set_faults(const std::string& rules);
// The same rules added after those in force, whose counts go on (a rule
// with "*n" keeps what it has left): the empty string, or what is wrong
// with the text or that the rules would pass 1024 in all (nothing added).
std::string add_faults(const std::string& rules);

// Daemon settings.
void set_trap_status(const std::string& trap_group, const std::string& trap_name, std::uint32_t status);
void set_counter_cache(const counters& values);
void set_change_time(const bytes& value);

// What the daemon holds.
struct sap_map {
    std::string feature;
    std::string tag;
    std::int32_t sap_id = 0;
    // Written out, not defaulted: the header needs no more than C++17.
    friend bool operator==(const sap_map& a, const sap_map& b) {
        return a.feature == b.feature && a.tag == b.tag && a.sap_id == b.sap_id;
    }
    friend bool operator!=(const sap_map& a, const sap_map& b) { return !(a == b); }
};
std::vector<std::string> features();
std::vector<sap_map> sap_maps();
std::vector<std::string> mibs();
std::optional<owner> lock_owner();
// The record as the daemon holds it: info_type big-endian at offset 0.
std::optional<bytes> sys_info(std::uint32_t info_type);
std::map<std::string, std::uint32_t> password_updates();
std::vector<std::string> users_without_role();
counters counter_cache();
bytes change_time();
std::size_t queued_replies(mts_handle handle);
std::uint32_t handled_requests();
std::uint32_t undelivered_requests();
std::uint32_t heartbeats();

// The library's name of a status ("SNMP_STATUS_SUCCESS" for 0), else the
// daemon's own ("MTS_SIM_BUSY"), else null: mts_sim_status_name().
const char* status_name(std::int32_t status);

}  // namespace mts_sim
