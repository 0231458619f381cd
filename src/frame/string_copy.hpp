// The two ways a string enters a record. Nothing else copies strings into
// records, and neither writes outside its field, whatever the input length.
//
// They are inlined at every use: each is a strnlen and a memcpy, and in
// the frame of the function that holds the record they take no stack of
// their own (the records are large, the stack budget is the record's).
#pragma once

#include <cstddef>
#include <cstring>
#include <span>

namespace snmpd::frame {

// strnlen, known to the compiler as what it is: in strict ISO modes GCC
// does not treat the POSIX function as a builtin, and without the bound of
// its result the copy of that many bytes could not be inlined. (Clang has
// no such builtin and needs none.)
[[gnu::always_inline]] inline std::size_t bounded_length(const char* s, std::size_t max) {
#if defined(__has_builtin) && __has_builtin(__builtin_strnlen)
    return __builtin_strnlen(s, max);
#else
    return strnlen(s, max);
#endif
}

// Workers over (field, width); the span forms below are the interface and
// keep the width tied to the field.
[[gnu::always_inline]] inline void bounded_copy(char* field, std::size_t width, const char* s,
                                                std::size_t limit) {
    if (limit > width) limit = width;
    std::memcpy(field, s, bounded_length(s, limit));
}

[[gnu::always_inline]] inline void exact_copy(char* field, std::size_t width, const char* s, std::size_t length) {
    if (length >= width) return;  // unreachable by construction; never overrun
    // The terminator first: the length is then not needed after the copy
    // (one register fewer to keep across the call). Same bytes in the end.
    field[length] = '\0';
    std::memcpy(field, s, length);
}

[[gnu::always_inline]] inline std::size_t exact_copy_cut(char* field, std::size_t width, const char* s,
                                                         std::size_t limit) {
    if (limit > width - 1) limit = width - 1;
    const std::size_t length = bounded_length(s, limit);
    exact_copy(field, width, s, length);
    return length;
}

// Bounded copy into a zero-filled field: at most `limit` characters, nothing
// else written. With limit < field width the field stays terminated; with
// limit == width a long string fills it without a terminator.
template <std::size_t Width>
[[gnu::always_inline]] inline void bounded_copy(std::span<char, Width> field, const char* s, std::size_t limit) {
    static_assert(Width != std::dynamic_extent);
    bounded_copy(field.data(), Width, s, limit);
}

// Exact copy: `length` characters, then one NUL right after them; no other
// byte is written. The caller has made length < field width.
[[gnu::always_inline]] inline void exact_copy(std::span<char> field, const char* s, std::size_t length) {
    exact_copy(field.data(), field.size(), s, length);
}

// Exact copy of a string cut to `limit` characters (at most width - 1);
// returns the length copied.
template <std::size_t Width>
[[gnu::always_inline]] inline std::size_t exact_copy_cut(std::span<char, Width> field, const char* s,
                                                         std::size_t limit) {
    static_assert(Width != std::dynamic_extent);
    return exact_copy_cut(field.data(), Width, s, limit);
}

}  // namespace snmpd::frame
