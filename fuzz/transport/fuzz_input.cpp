#include "fuzz_input.hpp"

#include <cstdlib>
#include <cstring>

#include "snmpd_client.h"

namespace transport_fuzz {

input* in = nullptr;

namespace {

// Small and extreme values, then the library's statuses, in the order the
// selector picks them (laid out by hand: clang-format puts one on a line).
// clang-format off
constexpr std::int32_t interesting_i32[] = {
    0, -1, -2, INT32_MIN, 1, 2, 3, 5, INT32_MAX,
    SNMP_STATUS_INVALID_ARGUMENT, SNMP_STATUS_NO_RESPONSE, SNMP_STATUS_NOT_DELIVERED, SNMP_STATUS_NO_MEMORY,
};
// clang-format on
constexpr std::size_t string_lengths[] = {0, 1, 7, 8, 31, 32, 33, 63, 64, 80, 81, 254, 255, 256, 300};

}  // namespace

std::int32_t take_i32() {
    const std::uint8_t sel = in->u8();
    constexpr std::size_t n = sizeof interesting_i32 / sizeof *interesting_i32;
    if (sel % 16 < n) return interesting_i32[sel % 16];
    return static_cast<std::int32_t>(in->u32());
}

std::uint32_t take_u32() { return static_cast<std::uint32_t>(take_i32()); }


string_arg take_string(bool nullable) {
    string_arg s;
    const std::uint8_t sel = in->u8();
    if (nullable && sel >= 0xE0) {
        s.null = true;
        return s;
    }
    constexpr std::size_t n = sizeof string_lengths / sizeof *string_lengths;
    const std::size_t len = sel % 16 < n ? string_lengths[sel % 16] : in->u16() % 1100;
    const std::uint8_t fill = in->u8();
    s.text.resize(len);
    for (std::size_t i = 0; i < len; ++i) {
        // Fill 0 gives letters, so that cuts show; any other fill byte,
        // repeated, may be any non-zero character.
        s.text[i] = static_cast<char>(fill == 0 ? 'A' + i % 26 : fill);
    }
    return s;
}

std::uint32_t take_token() {
    switch (in->u8() % 4) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 0xFFFFFFFFu;
        default: return in->u32();
    }
}


unsigned char* take_heap_bytes(std::size_t size) {
    auto* p = static_cast<unsigned char*>(std::malloc(size));
    if (p == nullptr) return nullptr;
    const std::uint8_t fill = in->u8();
    std::memset(p, fill, size);
    // The words the library reads: the first (info_type), offset 8 (async
    // status), offsets 0..15 (counter values) and 844 (trap status).
    for (std::size_t i = 0; i < size && i < 16; ++i) p[i] = in->u8();
    if (size >= 848) {
        for (std::size_t i = 844; i < 848; ++i) p[i] = in->u8();
    }
    return p;
}

std::size_t take_buffer_size() {
    constexpr std::size_t sizes[] = {848, 1032, 4, 12, 844, 847, 849, 1031, 1033, 4832, 0, 1, 16, 100};
    const std::uint8_t sel = in->u8();
    if (sel % 16 < sizeof sizes / sizeof *sizes) return sizes[sel % 16];
    return in->u16() % 6000;
}

}  // namespace transport_fuzz
