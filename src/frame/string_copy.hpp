// The two ways a string enters a record. Nothing else copies strings into
// records, and neither writes outside its field, whatever the input length.
#pragma once

#include <cstddef>
#include <span>

namespace snmpd::frame {

// Out-of-line workers over (field, width); the span forms below are the
// interface and keep the width tied to the field.
void bounded_copy(char* field, std::size_t width, const char* s, std::size_t limit);
void exact_copy(char* field, std::size_t width, const char* s, std::size_t length);
std::size_t exact_copy_cut(char* field, std::size_t width, const char* s, std::size_t limit);

// Bounded copy into a zero-filled field: at most `limit` characters, nothing
// else written. With limit < field width the field stays terminated; with
// limit == width a long string fills it without a terminator.
template <std::size_t Width>
inline void bounded_copy(std::span<char, Width> field, const char* s, std::size_t limit) {
    static_assert(Width != std::dynamic_extent);
    bounded_copy(field.data(), Width, s, limit);
}

// Exact copy: `length` characters, then one NUL right after them; no other
// byte is written. The caller has made length < field width.
inline void exact_copy(std::span<char> field, const char* s, std::size_t length) {
    exact_copy(field.data(), field.size(), s, length);
}

// Exact copy of a string cut to `limit` characters (at most width - 1);
// returns the length copied.
template <std::size_t Width>
inline std::size_t exact_copy_cut(std::span<char, Width> field, const char* s, std::size_t limit) {
    static_assert(Width != std::dynamic_extent);
    return exact_copy_cut(field.data(), Width, s, limit);
}

}  // namespace snmpd::frame
