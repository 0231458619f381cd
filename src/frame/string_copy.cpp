/*
 * Copies strings into fixed-width fields, either bounded with no terminator added or exact with
 * one; the cutting form measures first, then relies on the exact copy.
 */
#include "string_copy.hpp"

#include <cstring>

namespace snmpd::frame {

void bounded_copy(char* field, std::size_t width, const char* s, std::size_t limit) {
    if (limit > width) limit = width;
    std::memcpy(field, s, strnlen(s, limit));
}

void exact_copy(char* field, std::size_t width, const char* s, std::size_t length) {
    if (length >= width) return;  // unreachable by construction; never overrun
    std::memcpy(field, s, length);
    field[length] = '\0';
}

std::size_t exact_copy_cut(char* field, std::size_t width, const char* s, std::size_t limit) {
    // Leaves room for the NUL: width 33 with limit 40 copies at most 32 characters. Width must be
    // at least 1, or the subtraction wraps.
    if (limit > width - 1) limit = width - 1;
    const std::size_t length = strnlen(s, limit);
    exact_copy(field, width, s, length);
    return length;
}

}  // namespace snmpd::frame
