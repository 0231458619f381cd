// The simulated daemon's control surface: mode, knobs, settings and state
// queries, in C++ (mts_sim.hpp) and C (mts_sim.h). Each call takes the
// stand-in's one mutex.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "constants.hpp"
#include "mts_sim.hpp"
#include "sim_limits.hpp"
#include "snmpd_client_status.h"
#include "standin_state.hpp"

namespace mts_sim {
namespace {

using mts_standin::detail::state;
using mts_standin::detail::the_state;

// Runs f on the daemon with the mutex held and returns what f returns.
template <class F>
auto with_daemon(F f) {
    // The plain auto return type makes the result a copy, built before the lock is released, so no
    // caller keeps a reference into the daemon. A replay runs this same daemon alongside the
    // capture, so these functions work on it then as well.
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    return f(s.simulated.daemon());
}

// Building a std::string from a null pointer is undefined, so the C functions pass their names and
// rules through here and null counts as empty.
std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

// Every knob through the daemon's one knob API and its range checks, as
// snmpd-simctl sets them in the daemon process.
bool knob(std::string_view name, std::int64_t value) {
    // The 64-bit value holds both a full unsigned count and a negative delta: 4294967295 and -1
    // stay different numbers until set_knob checks them.
    return with_daemon([&](sim_core::daemon& d) { return sim_core::set_knob(d, name, value); });
}

}  // namespace

void reset() {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    mts_standin::detail::clear(s, true);
}

bool active() {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    return s.simulating;
}

// False means set_knob refused the value; the C functions turn that into -1.
bool fail_next_requests(std::uint32_t n) { return knob("fail_next_requests", n); }
bool set_unreachable(bool on) { return knob("unreachable", on ? 1 : 0); }
bool fail_next_heartbeats(std::uint32_t n) { return knob("fail_next_heartbeats", n); }
bool lose_next_replies(std::uint32_t n) { return knob("lose_next_replies", n); }
bool resize_next_reply(std::int32_t delta) { return knob("resize_next_reply", delta); }

// Replaces the whole fault plan. The rules are parsed first, outside the lock, so a text that does
// not parse returns its error and leaves the old plan in force; an empty result means success.
std::string set_faults(const std::string& rules) {
    std::string error;
    auto parsed = sim_core::parse_fault_rules(rules, &error);
    if (!parsed) return error;
    with_daemon([&parsed](sim_core::daemon& d) { d.faults = sim_core::fault_plan(std::move(*parsed)); });
    return {};
}

// Extends the plan in place, so the whole step runs under the mutex. The result is the error text,
// empty on success.
std::string add_faults(const std::string& rules) {
    return with_daemon([&rules](sim_core::daemon& d) { return sim_core::add_fault_rules(d.faults, rules); });
}

// The status is kept under the pair of group and name, so a second call for the same pair replaces
// the first status.
void set_trap_status(const std::string& trap_group, const std::string& trap_name, std::uint32_t status) {
    with_daemon([&](sim_core::daemon& d) { d.traps[{trap_group, trap_name}] = status; });
}
void set_counter_cache(const counters& values) {
    with_daemon([&](sim_core::daemon& d) { d.counter_cache = values; });
}
void set_change_time(const bytes& value) {
    with_daemon([&](sim_core::daemon& d) { d.change_time = value; });
}

// A snapshot: later registrations do not show in the returned vector. The other list queries work
// the same way.
std::vector<std::string> features() {
    return with_daemon(
        [](sim_core::daemon& d) { return std::vector<std::string>(d.features.begin(), d.features.end()); });
}
std::vector<sap_map> sap_maps() {
    return with_daemon([](const sim_core::daemon& d) {
        std::vector<sap_map> out;
        // The map's key is the pair of feature and tag, split here into the fields of sap_map.
        for (const auto& [key, sap] : d.sap_maps) out.push_back({key.first, key.second, sap});
        return out;
    });
}
std::vector<std::string> mibs() {
    return with_daemon(
        [](sim_core::daemon& d) { return std::vector<std::string>(d.mibs.begin(), d.mibs.end()); });
}
std::optional<owner> lock_owner() {
    return with_daemon([](const sim_core::daemon& d) { return d.lock_owner; });
}
// nullopt means the type is not held at all, which differs from a type held with empty bytes. The
// lambda names its return type because its two returns have different types.
std::optional<bytes> sys_info(std::uint32_t info_type) {
    return with_daemon([info_type](sim_core::daemon& d) -> std::optional<bytes> {
        const auto it = d.sys_info.find(info_type);
        if (it == d.sys_info.end()) return std::nullopt;
        return it->second;
    });
}
std::map<std::string, std::uint32_t> password_updates() {
    return with_daemon([](const sim_core::daemon& d) { return d.password_updates; });
}
std::vector<std::string> users_without_role() {
    return with_daemon([](sim_core::daemon& d) {
        return std::vector<std::string>(d.users_without_role.begin(), d.users_without_role.end());
    });
}
counters counter_cache() {
    return with_daemon([](const sim_core::daemon& d) { return d.counter_cache; });
}
bytes change_time() {
    return with_daemon([](const sim_core::daemon& d) { return d.change_time; });
}
std::size_t queued_replies(mts_handle handle) {
    return with_daemon([handle](sim_core::daemon& d) -> std::size_t {
        // find rather than operator[], so that asking about an unknown handle does not create an
        // endpoint; such a handle gives 0, the same as an empty queue.
        const auto it = d.endpoints.find(handle);
        return it == d.endpoints.end() ? 0 : it->second.size();
    });
}
std::uint32_t handled_requests() {
    return with_daemon([](const sim_core::daemon& d) { return d.handled; });
}

std::uint32_t undelivered_requests() {
    return with_daemon([](const sim_core::daemon& d) { return d.not_delivered; });
}
std::uint32_t heartbeats() {
    return with_daemon([](const sim_core::daemon& d) { return d.heartbeats; });
}

const char* status_name(std::int32_t status) {
    // The library's name comes first; the simulation's own table is asked only for a status the
    // library does not name.
    const char* library = snmp_status_name(status);
    return library != nullptr ? library : mts_sim_own_status_name(status);
}

}  // namespace mts_sim

// ---- C API -------------------------------------------------------------------

extern "C" {

const char* mts_sim_status_name(int32_t status) { return mts_sim::status_name(status); }

void mts_sim_reset(void) { mts_sim::reset(); }
int mts_sim_active(void) { return mts_sim::active() ? 1 : 0; }

int mts_sim_fail_next_requests(uint32_t n) { return mts_sim::fail_next_requests(n) ? 0 : -1; }
int mts_sim_set_unreachable(int on) { return mts_sim::set_unreachable(on != 0) ? 0 : -1; }
int mts_sim_fail_next_heartbeats(uint32_t n) { return mts_sim::fail_next_heartbeats(n) ? 0 : -1; }
int mts_sim_lose_next_replies(uint32_t n) { return mts_sim::lose_next_replies(n) ? 0 : -1; }
int mts_sim_resize_next_reply(int32_t delta) { return mts_sim::resize_next_reply(delta) ? 0 : -1; }
// The error text is dropped here, so a C caller learns only that the rules were refused.
int mts_sim_set_faults(const char* rules) { return mts_sim::set_faults(mts_sim::text(rules)).empty() ? 0 : -1; }
int mts_sim_add_faults(const char* rules) { return mts_sim::add_faults(mts_sim::text(rules)).empty() ? 0 : -1; }

void mts_sim_set_trap_status(const char* trap_group, const char* trap_name, uint32_t status) {
    mts_sim::set_trap_status(mts_sim::text(trap_group), mts_sim::text(trap_name), status);
}
void mts_sim_set_counter_cache(const uint32_t values[4]) {
    // A null pointer leaves the cache as it was; otherwise four values are read.
    if (values == nullptr) return;
    mts_sim::set_counter_cache({values[0], values[1], values[2], values[3]});
}
void mts_sim_set_change_time(const void* bytes, uint32_t size) {
    // Null with size 0 is accepted and sets an empty change time; null with any other size changes
    // nothing.
    if (bytes == nullptr && size != 0) return;
    const auto* b = static_cast<const unsigned char*>(bytes);
    // A longer value is cut to the limit without notice: with a size 5 over SIM_CHANGE_TIME_MAX,
    // the last 5 bytes are not stored.
    const std::size_t n = std::min<std::size_t>(size, sim_core::SIM_CHANGE_TIME_MAX);
    mts_sim::set_change_time(mts_sim::bytes(b, b + n));
}

// Each C query takes its own snapshot under its own lock, so a count and a later lookup can
// disagree if another thread sends requests between them.
uint32_t mts_sim_feature_count(void) { return static_cast<uint32_t>(mts_sim::features().size()); }
int mts_sim_feature_registered(const char* feature) {
    const auto all = mts_sim::features();
    return std::find(all.begin(), all.end(), mts_sim::text(feature)) != all.end() ? 1 : 0;
}
uint32_t mts_sim_sap_map_count(void) { return static_cast<uint32_t>(mts_sim::sap_maps().size()); }
int32_t mts_sim_sap_map(const char* feature, const char* tag) {
    const auto maps = mts_sim::sap_maps();
    const auto m = std::ranges::find_if(maps, [feature, tag](const mts_sim::sap_map& e) {
        return e.feature == mts_sim::text(feature) && e.tag == mts_sim::text(tag);
    });
    // 0 stands for no such map, so a map whose sap_id is 0 cannot be told apart from a missing
    // one.
    return m != maps.end() ? m->sap_id : 0;
}
uint32_t mts_sim_mib_count(void) { return static_cast<uint32_t>(mts_sim::mibs().size()); }
int mts_sim_mib_loaded(const char* mib_name) {
    const auto all = mts_sim::mibs();
    return std::find(all.begin(), all.end(), mts_sim::text(mib_name)) != all.end() ? 1 : 0;
}
int mts_sim_lock_owner(uint32_t owner[2]) {
    const auto held = mts_sim::lock_owner();
    // When no lock is held the caller's array is left untouched, so check the return value before
    // reading it. A null owner asks only whether the lock is held.
    if (!held) return 0;
    if (owner != nullptr) {
        owner[0] = (*held)[0];
        owner[1] = (*held)[1];
    }
    return 1;
}
// Tests presence, not content: a type held with empty bytes still gives 1.
int mts_sim_sys_info_held(uint32_t info_type) { return mts_sim::sys_info(info_type).has_value() ? 1 : 0; }
uint32_t mts_sim_password_updates(const char* user_name) {
    const auto all = mts_sim::password_updates();
    const auto it = all.find(mts_sim::text(user_name));
    // A name with no entry gives 0 rather than an error.
    return it == all.end() ? 0 : it->second;
}
int mts_sim_user_without_role(const char* user_name) {
    const auto all = mts_sim::users_without_role();
    // 0 says only that the name is not on the list, not that the user exists.
    return std::find(all.begin(), all.end(), mts_sim::text(user_name)) != all.end() ? 1 : 0;
}
uint32_t mts_sim_queued_replies(mts_handle handle) {
    return static_cast<uint32_t>(mts_sim::queued_replies(handle));
}
uint32_t mts_sim_handled_requests(void) { return mts_sim::handled_requests(); }
uint32_t mts_sim_undelivered_requests(void) { return mts_sim::undelivered_requests(); }
uint32_t mts_sim_heartbeats(void) { return mts_sim::heartbeats(); }

}  // extern "C"
