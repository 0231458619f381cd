// Bounds on what the simulated daemon holds. Its state belongs to names,
// not to connections, so each table has one bound for all clients; at the
// bound a request that would add an entry is answered MTS_SIM_FULL and
// changes nothing, while requests on entries already held go on.
//
// The defaults keep the whole state within a few MiB (about 6 MiB with
// every table full of the longest names). A host fills the struct from its
// own table of limits (the daemon process's command line, a scenario) by
// name, through set_limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sim_core {

// The longest change time the daemon keeps (the value is the daemon's own
// encoding; the library itself takes any size).
inline constexpr std::size_t SIM_CHANGE_TIME_MAX = 1024;

struct limits {
    std::uint32_t max_features = 4096;              // registered feature names
    std::uint32_t max_sap_maps = 4096;              // protocol SAP maps
    std::uint32_t max_mibs = 4096;                  // ASAP MIBs loaded
    std::uint32_t max_traps = 1024;                 // trap statuses set by the host
    std::uint32_t max_password_users = 1024;        // users with a password-update count
    std::uint32_t max_users_without_role = 1024;    // users reported without a role
    std::uint32_t max_role_name_bytes = 1u << 20;   // their names' bytes together
    std::uint32_t max_heartbeat_pids = 4096;        // processes whose heart-beats are counted apart
    std::uint32_t max_replies_per_endpoint = 4096;  // replies queued and not received (the oldest goes)
};

struct limit_field {
    const char* name;
    std::uint32_t limits::*value;
};

// Every bound by its name, in the order above.
inline constexpr limit_field limit_fields[] = {
    {"max_features", &limits::max_features},
    {"max_sap_maps", &limits::max_sap_maps},
    {"max_mibs", &limits::max_mibs},
    {"max_traps", &limits::max_traps},
    {"max_password_users", &limits::max_password_users},
    {"max_users_without_role", &limits::max_users_without_role},
    {"max_role_name_bytes", &limits::max_role_name_bytes},
    {"max_heartbeat_pids", &limits::max_heartbeat_pids},
    {"max_replies_per_endpoint", &limits::max_replies_per_endpoint},
};

// Sets the bound called `name` to `value` (0 to 4294967295: 0 holds none).
// False, and nothing changed, for an unknown name or a value out of range.
// A lower bound leaves what is already held; it only stops new entries.
bool set_limit(limits& l, std::string_view name, std::int64_t value);

}  // namespace sim_core
