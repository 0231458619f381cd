// The simulation's fault knobs, in one table: set_knob sets them by it, the
// state writer writes them in its order (under "knobs"), and the hosts'
// usage texts and the daemon fuzzer's words come from it. The docs' knob
// tables (docs/stand-in.md, docs/host-daemon.md, docs/scenarios.md) are
// checked against it by the suite.
//
// A host's own knobs (the daemon process's delay_ms and stall) are rows of
// the same shape without a field here: host_knob.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "sim_daemon.hpp"

namespace sim_core {

// A knob of a host's own, in [low, high].
struct host_knob {
    const char* name;
    std::int64_t low;
    std::int64_t high;
    const char* help;  // what it does, one line
};

struct knob_row {
    const char* name;
    std::int64_t (*read)(const daemon& d);
    void (*write)(daemon& d, std::int64_t value);  // value within [low, high]
    std::int64_t low;
    std::int64_t high;
    const char* help;  // what it does, one line
};

// Counts run from 0 to 2^31 - 1, so that they print the same signed or not.
inline constexpr std::int64_t KNOB_COUNT_MAX = INT32_MAX;
inline constexpr std::int64_t RESIZE_MAX = 65536;

// clang-format off
inline constexpr knob_row SIM_KNOBS[] = {
    {"fail_next_requests",
     [](const daemon& d) -> std::int64_t { return d.undelivered; },
     [](daemon& d, std::int64_t v) { d.undelivered = static_cast<std::uint32_t>(v); },
     0, KNOB_COUNT_MAX, "the next N requests are not delivered (-1)"},
    {"unreachable",
     [](const daemon& d) -> std::int64_t { return d.unreachable ? 1 : 0; },
     [](daemon& d, std::int64_t v) { d.unreachable = v == 1; },
     0, 1, "while 1, every request is not delivered"},
    {"fail_next_heartbeats",
     [](const daemon& d) -> std::int64_t { return d.heartbeat_failures; },
     [](daemon& d, std::int64_t v) { d.heartbeat_failures = static_cast<std::uint32_t>(v); },
     0, KNOB_COUNT_MAX, "the next N heart-beats fail (1)"},
    {"lose_next_replies",
     [](const daemon& d) -> std::int64_t { return d.lost_replies; },
     [](daemon& d, std::int64_t v) { d.lost_replies = static_cast<std::uint32_t>(v); },
     0, KNOB_COUNT_MAX, "the next N asynchronous requests or queries are handled, but their replies never come"},
    {"resize_next_reply",
     [](const daemon& d) -> std::int64_t { return d.next_reply_delta; },
     [](daemon& d, std::int64_t v) { d.next_reply_delta = static_cast<std::int32_t>(v); },
     -RESIZE_MAX, RESIZE_MAX, "the next reply is N bytes longer or shorter"},
};
// clang-format on

// The row of the knob called `name`, or null.
inline const knob_row* find_knob(std::string_view name) {
    const auto* k = std::ranges::find_if(SIM_KNOBS, [name](const knob_row& s) { return name == s.name; });
    return k != std::end(SIM_KNOBS) ? k : nullptr;
}

}  // namespace sim_core
