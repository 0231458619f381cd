// The daemon's monitor: one line per request and answer, its record decoded
// by the one decoder (decode/), passwords shown as ***.
#pragma once

#include <cstdint>
#include <cstdio>

#include "server.hpp"

namespace snmpd_simd {

enum class monitor_format : std::uint8_t { off, text, json };

// Writes e as one line to `to` (flushed): time in µs since `start_us`, the
// client's pid, the message kind, opcode and operation kind by name, the
// token, the record's fields and, for an answer, the status.
void monitor_line(std::FILE* to, monitor_format format, std::int64_t now_us, const event& e);

}  // namespace snmpd_simd
