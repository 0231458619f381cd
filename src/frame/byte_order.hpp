// Big-endian fields of the daemon's records, written and read at any
// address. Every payload integer goes through the 32-bit pair; the 16-bit
// pair serves the host world's capture headers. Byte by byte with shifts:
// compilers turn it into one byte-swapping word access where the target
// allows unaligned words (x86-64: bswap and a mov), and into byte accesses
// without a stack temporary where it does not (the e500 core).
#pragma once

#include <cstdint>

namespace snmpd::frame {

inline void store_be16(void* dst, std::uint16_t value) {
    auto* p = static_cast<unsigned char*>(dst);
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

inline std::uint16_t load_be16(const void* src) {
    const auto* p = static_cast<const unsigned char*>(src);
    return static_cast<std::uint16_t>(std::uint16_t{p[0]} << 8 | std::uint16_t{p[1]});
}

inline void store_be32(void* dst, std::uint32_t value) {
    auto* p = static_cast<unsigned char*>(dst);
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

inline std::uint32_t load_be32(const void* src) {
    const auto* p = static_cast<const unsigned char*>(src);
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

}  // namespace snmpd::frame
