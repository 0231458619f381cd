// The tracer's output formats: the one table that the preloaded tracer
// reads SNMPD_TRACE_FORMAT by and the wrapper's options and --help are
// made from. Header-only and free of the C++ run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace snmpd::trace {

enum class format : std::uint8_t { text, json, pcap, trace_events };

struct format_entry {
    const char* name;  // SNMPD_TRACE_FORMAT's value, and the wrapper's --NAME
    format value;
    bool needs_file;  // not written to standard error
    const char* what;
};

inline constexpr format_entry formats[] = {
    {"text", format::text, false, "one key=value line per call (the default)"},
    {"json", format::json, false, "one JSON object per line and call"},
    {"pcap", format::pcap, true, "a capture for Wireshark and snmpd-replay"},
    {"trace-events", format::trace_events, true, "a timeline for Perfetto or chrome://tracing"},
};

// The entry named `name`, or null.
inline const format_entry* find_format(const char* name) {
    for (const format_entry& f : formats)
        if (std::strcmp(f.name, name) == 0) return &f;
    return nullptr;
}

// "text, json, pcap or trace-events" into `out` (cut to its size).
inline void list_formats(char* out, std::size_t size) {
    std::size_t at = 0;
    const std::size_t n = sizeof formats / sizeof formats[0];
    for (std::size_t i = 0; i < n && size > 0; ++i) {
        const char* pieces[2] = {i == 0 ? "" : i + 1 == n ? " or " : ", ", formats[i].name};
        for (const char* p : pieces)
            for (; *p != '\0' && at + 1 < size; ++p) out[at++] = *p;
    }
    if (size > 0) out[at] = '\0';
}

}  // namespace snmpd::trace
