// The two ways a string enters a record. Nothing else copies strings into
// records, and neither writes outside its field, whatever the input length.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>

namespace snmpd::frame {

// Bounded copy into a zero-filled field: at most `limit` characters, nothing
// else written. With limit < field width the field stays terminated; with
// limit == width a long string fills it without a terminator.
template <std::size_t Width>
inline void bounded_copy(std::span<char, Width> field, const char* s, std::size_t limit) {
    static_assert(Width != std::dynamic_extent);
    if (limit > Width) limit = Width;
    std::memcpy(field.data(), s, strnlen(s, limit));
}

// Exact copy: `length` characters, then one NUL right after them; no other
// byte is written. The caller has made length < field width.
inline void exact_copy(std::span<char> field, const char* s, std::size_t length) {
    if (length >= field.size()) return;  // unreachable by construction; never overrun
    std::memcpy(field.data(), s, length);
    field[length] = '\0';
}

// Exact copy of a name cut to `limit` characters, for fields of limit + 1.
template <std::size_t Width>
inline std::size_t exact_copy_cut(std::span<char, Width> field, const char* s, std::size_t limit) {
    static_assert(Width != std::dynamic_extent);
    if (limit > Width - 1) limit = Width - 1;
    const std::size_t length = strnlen(s, limit);
    exact_copy(field, s, length);
    return length;
}

}  // namespace snmpd::frame
