// Golden records for the service tests: expected bytes are written out
// literally at their offsets (compared with the fixture's same_bytes).
#pragma once

#include <gtest/gtest.h>
#include <malloc.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "transport_fixture.hpp"

namespace snmpd_test {

// A transport test that also holds these services to printing nothing.
class quiet_test : public transport_test {
protected:
    void SetUp() override {
        transport_test::SetUp();
        capture_stdout();
    }
    void TearDown() override {
        const std::string printed = captured_stdout();
        if (!IsSkipped()) {
            EXPECT_EQ(printed, "") << "nothing is printed on any path";
        }
        transport_test::TearDown();
    }
};

// `b` with the literal bytes `literal` written from `offset`.
inline bytes with(bytes b, std::size_t offset, std::initializer_list<unsigned char> literal) {
    for (unsigned char c : literal) b.at(offset++) = c;
    return b;
}

// `b` with the characters of `text` written from `offset` (no terminator).
inline bytes with_text(bytes b, std::size_t offset, const std::string& text) {
    put_text(b, offset, text);
    return b;
}

// n bytes of a pattern that no record field holds by chance (never zero).
inline bytes pattern(std::size_t n, unsigned char seed = 0x5A) {
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + 7 * i) | 0x01;
    return b;
}

// The four bytes of a 32-bit value as this host keeps it in memory.
inline bytes host_bytes(std::uint32_t value) {
    bytes b(4);
    std::memcpy(b.data(), &value, 4);
    return b;
}

inline bool little_endian_host() { return std::endian::native == std::endian::little; }

// The bytes at p..p+n, as a vector.
inline bytes bytes_at(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    return {b, b + n};
}

// A test-name-safe label for a transport result: 0, 5, x40490002, Minus1,
// MinusMin.
inline std::string result_label(std::int32_t r) {
    if (r == INT32_MIN) return "MinusMin";
    if (r < 0) return "Minus" + std::to_string(-r);
    if (r > 0xFFFF) {
        char hex[16];
        // Nine characters and the NUL: it cannot be cut short.
        static_cast<void>(std::snprintf(hex, sizeof hex, "x%08X", static_cast<unsigned>(r)));
        return hex;
    }
    return std::to_string(r);
}

// True when malloc_usable_size reports exactly the requested size (under
// AddressSanitizer and valgrind); the C library's allocator rounds up, so
// there a reply one byte short of a record still spans it.
inline bool allocator_reports_requested_size(std::size_t n) {
    void* p = std::malloc(n);
    const bool exact = p != nullptr && malloc_usable_size(p) == n;
    std::free(p);
    return exact;
}

}  // namespace snmpd_test
