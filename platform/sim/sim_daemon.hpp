// The simulated snmpd: state and the answer to each request, one copy for
// both hosts of the simulation, the in-process stand-in and the daemon
// process snmpd-simd. It reads and writes the daemon's records through the
// frame's record definitions and takes no lock of its own: the stand-in
// calls it with its one mutex held, the daemon process from its one loop.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mts_transport.h"
#include "sim_faults.hpp"
#include "sim_limits.hpp"
#include "snmpd_decode.hpp"

namespace sim_core {

using bytes = std::vector<unsigned char>;

// A reply waiting on a caller's endpoint.
struct queued_reply {
    std::uint32_t token = 0;
    std::optional<bytes> payload;  // nullopt: a reply without payload
};

struct daemon {
    daemon() = default;
    // A fresh daemon with the host's bounds (a reset keeps them).
    explicit daemon(const limits& l) : bounds(l) {}

    // Bounds on the held state (sim_limits.hpp).
    limits bounds;

    // Held state. Requests add to it within the bounds; a host adds to it
    // through the members below, which keep them too.
    std::set<std::string> features;
    std::map<std::pair<std::string, std::string>, std::int32_t> sap_maps;
    std::set<std::string> mibs;
    std::map<std::pair<std::string, std::string>, std::uint32_t> traps;
    std::map<std::uint32_t, bytes> sys_info;  // info_type -> record, info_type big-endian
    std::map<std::string, std::uint32_t> password_updates;
    std::set<std::string> users_without_role;
    std::optional<std::array<std::uint32_t, 2>> lock_owner;
    std::array<std::uint32_t, 4> counter_cache{60, 300, 1000, 5};
    bytes change_time{0x00, 0x00, 0x00, 0x00, 0x69, 0x55, 0xB9, 0x00};
    std::map<mts_handle, std::deque<queued_reply>> endpoints;
    std::uint32_t handled = 0;        // requests delivered to the daemon
    std::uint32_t not_delivered = 0;  // requests a knob kept from it
    std::uint32_t heartbeats = 0;
    // Heart-beats per process, for a host that knows its clients' pids; a
    // process beyond max_heartbeat_pids is counted in `heartbeats` alone.
    std::map<std::int32_t, std::uint32_t> heartbeat_pids;
    std::uint64_t role_name_bytes = 0;  // of users_without_role together

    // Knobs.
    std::uint32_t undelivered = 0;
    bool unreachable = false;
    std::uint32_t heartbeat_failures = 0;
    std::uint32_t lost_replies = 0;
    std::int32_t next_reply_delta = 0;
    // Faults aimed at an opcode or its k-th request (sim_faults.hpp); a
    // fresh daemon takes them from MTS_SIM_FAULTS.
    fault_plan faults = fault_plan::from_environment();

    // A heart-beat reaching the system manager's stand-in: 0, or 1 while the
    // heart-beat knob fails it (consumes the knob).
    std::int32_t heartbeat();
    // Counts a heart-beat of process pid (within max_heartbeat_pids).
    void note_heartbeat(std::int32_t pid);

    // The host's settings and a scenario's entries, within the bounds:
    // false, and nothing changed, at a bound.
    bool set_trap(const std::string& group, const std::string& name, std::uint32_t status);
    bool add_user_without_role(const std::string& name);

    // What the fault rules do to this request (its opcode, the function
    // that made it, its feature and fields: request_target_of, call_log.hpp),
    // counting it. With no rule there is nothing to count, and the request
    // is not decoded for one. The host passes the result to each step
    // below; a host serves a "lost" synchronous request as not delivered
    // (-1, no reply buffer) after the daemon handled it.
    fault fault_for(snmpd::decode::transport_fn transport, std::uint32_t opcode, std::uint32_t op_kind,
                    const unsigned char* data, std::size_t length);
    // True when the next request reaches the daemon (consumes a knob).
    bool deliver(const fault& f = {});
    // A request/response or asynchronous request: the daemon's status;
    // *reply gets the daemon's reply record where the request has one. A
    // status fault answers with its status, no reply, and changes nothing.
    std::int32_t request(std::uint32_t opcode, std::uint32_t op_kind, const bytes& payload,
                         std::optional<bytes>* reply, const fault& f = {});
    // A direct query: the reply's payload (nullopt: a reply without one, also
    // the answer of a status fault, a query's reply having no status).
    [[nodiscard]] std::optional<bytes> query(std::uint32_t opcode, const bytes& payload,
                                             const fault& f = {}) const;
    // Applies the resize knob and a short fault to a reply about to leave the daemon.
    void shape(bytes& reply, const fault& f = {});
    // Queues a reply on the endpoint unless the lose knob or a lost fault
    // swallows it.
    void queue(mts_handle handle, queued_reply reply, const fault& f = {});
    // Takes the reply selected by token (0: the oldest) off the endpoint.
    std::optional<queued_reply> take(mts_handle handle, std::uint32_t token);
};

// Sets the fault knob called `name` to `value`: "fail_next_requests",
// "unreachable" (0 or 1), "fail_next_heartbeats", "lose_next_replies"
// (counts from 0) or "resize_next_reply" (a signed byte count). False, and
// nothing changed, for an unknown name or a value out of the knob's range.
bool set_knob(daemon& d, std::string_view name, std::int64_t value);

// The reply to an asynchronous request: opcode, token and the daemon's
// status, each big-endian.
bytes async_reply(std::uint32_t opcode, std::uint32_t token, std::int32_t status);

// Zeroes the secrets (snmpd::decode::secret_ranges: the password fields)
// of a logged copy of a record that `fn` carried with `opcode`.
void blank_passwords(snmpd::decode::transport_fn fn, std::uint32_t opcode, bytes& logged);

}  // namespace sim_core
