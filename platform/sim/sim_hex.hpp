// Hexadecimal text to bytes, one pair of digits a byte, digits in either
// case: the one reading of the change time (set change_time, scenarios).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace sim_core {

// The bytes of `text`, an even number of hex digits, appended to `out`;
// false, with `*bad_at` the index of the first character that is not a hex
// digit, when there is one. The caller checks the count of digits.
inline bool append_hex_pairs(std::string_view text, std::vector<unsigned char>& out, std::size_t* bad_at) {
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        unsigned value = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            const char c = text[i + k];
            value <<= 4U;
            if (c >= '0' && c <= '9') {
                value |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                *bad_at = i + k;
                return false;
            }
        }
        out.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

}  // namespace sim_core
