// The bounded writer of the host tools' JSON Lines (the tracer's json
// output, the daemon's --monitor=json): one JSON object as one line, in a
// fixed buffer the caller owns.
//
// Members go in one by one, each whole or not at all. A member that does
// not fit is left out, and the line then carries "truncated":true as the
// outer object's last member; later members that still fit are kept, so a
// long name costs only itself. Whatever is added, finish() gives valid JSON
// ending in "}\n": room for closing every open object, the mark and the
// newline is kept back from the start. Keys are the caller's literals,
// written as given; string values go through the one escaper
// (json_string.hpp).
//
//   char storage[2048];
//   json_line line;
//   begin(line, storage, sizeof storage);
//   member_unsigned(line, "pid", 4155);
//   open_object(line, "record");
//   record_members(line, rec);
//   close_object(line);
//   const std::size_t n = finish(line);  // storage[0, n) is the line
//
// Like the rest of decode/ it allocates nothing and needs no C++ run time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snmpd_decode.hpp"

namespace snmpd::decode {

// Objects open at once, the outer one included.
inline constexpr std::size_t JSON_LINE_MAX_DEPTH = 4;
// The smallest buffer begin() accepts: the closing reserve and a little.
inline constexpr std::size_t JSON_LINE_MIN_CAPACITY = 64;

struct json_line {
    char* data;
    std::size_t capacity;
    std::size_t length;
    std::size_t held;     // bytes members leave free for later ones (hold)
    std::size_t depth;    // objects open, the outer one included
    std::size_t skipped;  // objects whose opening did not fit, still "open"
    bool first[JSON_LINE_MAX_DEPTH];
    bool truncated;  // a member was left out
};

// Starts the line ("{") in `storage`; `capacity` at least
// JSON_LINE_MIN_CAPACITY (a smaller buffer gives an empty line).
void begin(json_line& line, char* storage, std::size_t capacity);
// Members added from now on leave `bytes` free, for members the caller
// will add later and wants kept (0 releases). finish() needs none of it.
void hold(json_line& line, std::size_t bytes);

void member_unsigned(json_line& line, const char* key, std::uint64_t value);
void member_signed(json_line& line, const char* key, std::int64_t value);
void member_bool(json_line& line, const char* key, bool value);
// `thousandths` / 1000 with three decimals (1234567 -> 1234.567): a
// nanosecond count as microseconds.
void member_thousandths(json_line& line, const char* key, std::uint64_t thousandths);
void member_null(json_line& line, const char* key);
// A string of `length` bytes, escaped; `data` null: null.
void member_string(json_line& line, const char* key, const char* data, std::size_t length);
// A zero-terminated string (a name from a table), escaped; null: null.
void member_text(json_line& line, const char* key, const char* text);

// "key":{ ... }. An object whose opening does not fit is left out with
// all its members; close_object() matches it all the same.
void open_object(json_line& line, const char* key);
void close_object(json_line& line);

// A decoded record's members, as render_json_members() writes them, one
// member per field (a field that does not fit is left out alone).
void record_members(json_line& line, const record& rec);
// "key": the record as an object, or null for a record without type or bytes.
void member_record(json_line& line, const char* key, const record& rec);

// Closes every open object, adds "truncated":true when a member was left
// out, and "}\n"; returns the line's length (data[length] is '\0').
std::size_t finish(json_line& line);

}  // namespace snmpd::decode
