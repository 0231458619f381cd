// Big-endian fields of the daemon's records, written and read at any
// address. Every payload integer goes through this pair; on the big-endian
// target both compile to plain word accesses.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace snmpd::frame {

inline std::uint32_t host_to_be32(std::uint32_t value) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(value);
    return value;
}

inline void store_be32(void* dst, std::uint32_t value) {
    const std::uint32_t be = host_to_be32(value);
    std::memcpy(dst, &be, sizeof be);
}

inline std::uint32_t load_be32(const void* src) {
    std::uint32_t be;
    std::memcpy(&be, src, sizeof be);
    return host_to_be32(be);  // the swap is its own inverse
}

}  // namespace snmpd::frame
