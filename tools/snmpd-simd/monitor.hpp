// The daemon's monitor: one line per request and answer, its record decoded
// by the one decoder (decode/), passwords shown as ***.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server.hpp"

namespace snmpd_simd {

enum class monitor_format : std::uint8_t { off, text, json };

// The longest line: a longer one is cut (text: ending in "...", JSON: at a
// member's boundary, marked "truncated":true).
inline constexpr std::size_t MONITOR_LINE_MAX = 8192;

// Formats e as one line ending in a newline into storage (at least
// MONITOR_LINE_MAX bytes): time_us= (µs since the daemon started), the
// client's pid, the direction and message kind, opcode and operation kind
// by name, the token, the record's fields and, for an answer, the status.
// Returns its length; 0 for an event the monitor does not show.
std::size_t monitor_line(char* storage, monitor_format format, std::int64_t now_us, const event& e);

// The line that says `dropped` lines were left out because the monitor's
// reader lagged, in the same format.
std::size_t dropped_line(char* storage, monitor_format format, std::int64_t now_us, std::uint64_t dropped);

}  // namespace snmpd_simd
