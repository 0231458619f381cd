/*
 * Checks that the 16-bit and 32-bit helpers keep the most significant byte first. Stores are
 * compared with arrays spelled out byte by byte, and loads also run on literal bytes, so a store
 * and a load that were both reversed could not hide each other.
 */
#include <gtest/gtest.h>

#include <array>

#include "byte_order.hpp"

namespace {

using snmpd::frame::load_be16;
using snmpd::frame::load_be32;
using snmpd::frame::store_be16;
using snmpd::frame::store_be32;

TEST(ByteOrder, StoresMostSignificantByteFirstAtAnyAddress) {
    // Four consecutive addresses give each remainder modulo 4, so misaligned words are covered;
    // the last store fills bytes 3 to 6 of 8.
    for (std::size_t offset = 0; offset < 4; ++offset) {
        std::array<unsigned char, 8> buf{};
        store_be32(buf.data() + offset, 0x01020304u);
        std::array<unsigned char, 8> expected{};
        expected[offset] = 1;
        expected[offset + 1] = 2;
        expected[offset + 2] = 3;
        expected[offset + 3] = 4;
        EXPECT_EQ(buf, expected) << "offset " << offset;
        EXPECT_EQ(load_be32(buf.data() + offset), 0x01020304u);
    }
}

TEST(ByteOrder, LoadsLiteralBytes) {
    const unsigned char one_shifted[] = {0x01, 0x00, 0x00, 0x00};
    const unsigned char max[] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(load_be32(one_shifted), 1u << 24);
    EXPECT_EQ(load_be32(max), 0xFFFFFFFFu);
}

TEST(ByteOrder, SixteenBitPairStoresMostSignificantByteFirstAndTouchesNoMore) {
    for (std::size_t offset = 0; offset < 2; ++offset) {
        // The filler differs from both stored bytes, so a stray write shows: at offset 1, bytes 0
        // and 3 must stay 0xEE.
        std::array<unsigned char, 4> buf{0xEE, 0xEE, 0xEE, 0xEE};
        store_be16(buf.data() + offset, 0xA102u);
        std::array<unsigned char, 4> expected{0xEE, 0xEE, 0xEE, 0xEE};
        expected[offset] = 0xA1;
        expected[offset + 1] = 0x02;
        EXPECT_EQ(buf, expected) << "offset " << offset;
        EXPECT_EQ(load_be16(buf.data() + offset), 0xA102u);
    }
    const unsigned char max[] = {0xFF, 0xFF};
    EXPECT_EQ(load_be16(max), 0xFFFFu);
}

}  // namespace
