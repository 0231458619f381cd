// The one JSON string escaper of the host tools (the tracer, the decoder's
// renderers, the daemon's state and monitor, the scenario files).
//
// Names arrive from features and may hold any byte. Each byte of a string
// is written as itself when it is printable ASCII, as \" \\ \n \r \t, or
// else as \u00HH (upper-case hex digits): a byte above 0x7E is taken as
// the code point of the same value. The result is always valid JSON, and
// plain ASCII, whatever the input.
//
// Header-only and free of the C++ run time, so that the preloaded tracer
// and any std::string user share it:
//   std::string out;  snmpd::decode::append_json_string(out, name);
#pragma once

#include <cstddef>
#include <numeric>
#include <string_view>

namespace snmpd::decode {

// The longest escape of one byte: \u00HH.
inline constexpr std::size_t JSON_ESCAPE_MAX = 6;

// Writes the JSON form of byte `c` inside a string to `out`; returns how
// many characters it took (1, 2 or 6).
inline std::size_t json_escape(unsigned char c, char (&out)[JSON_ESCAPE_MAX]) {
    constexpr char hex[] = "0123456789ABCDEF";
    char short_form = 0;
    switch (c) {
        case '"': short_form = '"'; break;
        case '\\': short_form = '\\'; break;
        case '\n': short_form = 'n'; break;
        case '\r': short_form = 'r'; break;
        case '\t': short_form = 't'; break;
        default: break;
    }
    if (short_form != 0) {
        out[0] = '\\';
        out[1] = short_form;
        return 2;
    }
    if (c >= 0x20 && c < 0x7F) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    out[0] = '\\';
    out[1] = 'u';
    out[2] = '0';
    out[3] = '0';
    out[4] = hex[c >> 4];
    out[5] = hex[c & 0xF];
    return JSON_ESCAPE_MAX;
}

// How many characters the quoted JSON string of `s` takes.
inline std::size_t json_string_length(std::string_view s) {
    return std::accumulate(s.begin(), s.end(), std::size_t{2}, [](std::size_t n, char c) {
        char esc[JSON_ESCAPE_MAX];
        return n + json_escape(static_cast<unsigned char>(c), esc);
    });
}

// Appends `s` as a quoted JSON string to `out`: any type with
// append(const char*, std::size_t), std::string among them.
template <class Out>
void append_json_string(Out& out, std::string_view s) {
    out.append("\"", 1);
    char esc[JSON_ESCAPE_MAX];
    for (const char c : s) out.append(esc, json_escape(static_cast<unsigned char>(c), esc));
    out.append("\"", 1);
}

}  // namespace snmpd::decode
