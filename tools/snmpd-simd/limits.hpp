// The daemon process's bounds, in one table: every queue and store it keeps
// has a named limit here, with its default, the range it may be set in
// (snmpd-simd --limit NAME=VALUE) and what happens to a client at it. The
// table is written out in docs/host-daemon.md ("Bounds") and shown by
// `snmpd-simctl state` ("limits").
//
// Beside them stand the bounds of the simulation's state (features, maps,
// ...; platform/sim/sim_limits.hpp), set and shown the same way.
//
// At a bound only the client that reached it is refused or disconnected;
// the others go on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim_limits.hpp"

namespace snmpd_simd {

enum class limit : std::uint8_t {
    max_connections,
    max_connections_per_process,
    max_control_connections,
    max_message_size,
    max_replies_per_connection,
    max_reply_bytes,
    max_held_requests_per_connection,
    max_held_requests,
    max_delayed_replies_per_connection,
    max_delayed_replies,
    max_commands_per_connection,
    max_queued_commands,
    max_waiting_commands,
    max_call_history,
};
inline constexpr std::size_t LIMIT_COUNT = 14;

struct limit_row {
    limit id;
    const char* name;
    std::uint64_t fallback;  // the default
    std::uint64_t low, high;
    // What the limit counts and what happens at it: --help prints it, and
    // docs/host-daemon.md's "Bounds" table holds it word for word (checked
    // by the suite).
    const char* at_bound;
};

// clang-format off
inline constexpr std::array<limit_row, LIMIT_COUNT> LIMITS = {{
    {limit::max_connections, "max_connections", 256, 1, 4096,
     "connections served at once; beyond them come the control connections"},
    {limit::max_connections_per_process, "max_connections_per_process", 64, 1, 4096,
     "connections of one process (its pid, from `SO_PEERCRED`): the next is closed at once and logged, "
     "so one process cannot shut out the others"},
    {limit::max_control_connections, "max_control_connections", 4, 0, 64,
     "connections beyond `max_connections` are taken for control messages only, up to this many (so that "
     "`snmpd-simctl` can always look and reset); such a connection that sends anything else, or asks "
     "nothing for 2 s (no message, no `wait` pending, no answer being written), is disconnected; the "
     "next is closed at once and logged"},
    {limit::max_message_size, "max_message_size", 65536, 100, 65536,
     "a larger datagram disconnects its sender"},
    {limit::max_replies_per_connection, "max_replies_per_connection", 1024, 1, 65536,
     "answers queued for a connection that does not read: one more disconnects it"},
    {limit::max_reply_bytes, "max_reply_bytes", 32u << 20, 1u << 20, 1u << 30,
     "bytes of answers queued for all connections: one more disconnects the connection with the most queued"},
    {limit::max_held_requests_per_connection, "max_held_requests_per_connection", 64, 0, 65536,
     "requests held by `stall` for one connection: the next is refused with an `error` (`0x5E000009`), "
     "neither held nor applied (the call returns -1)"},
    {limit::max_held_requests, "max_held_requests", 256, 0, 65536,
     "the same, for all connections"},
    {limit::max_delayed_replies_per_connection, "max_delayed_replies_per_connection", 256, 0, 65536,
     "answers waiting out `delay_ms` for one connection: the next request is refused with an `error` "
     "(`0x5E000009`), not applied"},
    {limit::max_delayed_replies, "max_delayed_replies", 4096, 0, 1048576,
     "the same, for all connections"},
    {limit::max_commands_per_connection, "max_commands_per_connection", 64, 1, 4096,
     "control commands of one connection waiting for their turn: the next is refused with an `error` "
     "(`0x5E000009`)"},
    {limit::max_queued_commands, "max_queued_commands", 256, 1, 4096,
     "control commands waiting for their turn, all connections (each at most 64 KiB: 16 MiB in all): one "
     "more disconnects the connection with the most waiting (of those, the one waiting longest)"},
    {limit::max_waiting_commands, "max_waiting_commands", 64, 0, 4096,
     "`wait` commands waiting for a call, all connections: the next is refused (status 1)"},
    {limit::max_call_history, "max_call_history", 4096, 0, 16384,
     "calls kept in the call history: the oldest goes, counted in `calls.dropped`; 0 keeps none"},
}};
// clang-format on

class limits {
public:
    limits();
    [[nodiscard]] std::uint64_t operator[](limit id) const { return value_[static_cast<std::size_t>(id)]; }
    // The simulation's own bounds.
    [[nodiscard]] const sim_core::limits& state() const { return state_; }
    // "NAME=VALUE", a name of either table, VALUE by the one number rule
    // (command_line.hpp): true and set, or false and *error says why (and
    // *near, when given, is the closest known name of an unknown one).
    bool set(std::string_view assignment, std::string* error, std::string* near = nullptr);
    // {"max_connections":256,...,"max_features":4096,...}: the table's
    // order, then the simulation's. Written when a value changes, not each
    // time the state is shown.
    [[nodiscard]] const std::string& json() const { return json_; }

private:
    void write_json();

    std::array<std::uint64_t, LIMIT_COUNT> value_{};
    sim_core::limits state_;
    std::string json_;
};

// The table as text, for --help: each limit with its default, its range
// and what happens at it, then the simulation's bounds.
std::string limits_help();

}  // namespace snmpd_simd
