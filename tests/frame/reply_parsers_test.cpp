// The two reply parsers over messages made by the stand-in. The stand-in
// allocates a payload of exactly its size, so a read past it shows under
// AddressSanitizer.
#include <cstdint>
#include <optional>

#include "transport_fixture.hpp"

namespace {

using snmpd_test::bytes;
using snmpd_test::fn;

constexpr std::uint32_t untouched = 0x5A5A5A5Au;

struct parse_case {
    const char* label;
    std::optional<bytes> payload;                // nullopt: the message has no payload
    std::optional<std::uint32_t> reported_size;  // what mts_payload_size says, if not the size
    std::int32_t result;                         // of snmp_register_feature_async_parse_reply
    std::optional<std::uint32_t> status;         // nullopt: *status left as it was
    std::int32_t sap_map_result;                 // of snmp_proto_sap_map_parse_reply
};

// Printed by name: the byte dump gtest falls back to reads the padding.
using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it

const parse_case parse_cases[] = {
    {"NoPayload", std::nullopt, std::nullopt, 3, std::nullopt, 3},
    {"EmptyPayload", bytes{}, std::nullopt, 3, std::nullopt, 3},
    {"EightBytes", bytes{1, 2, 3, 4, 5, 6, 7, 8}, std::nullopt, 3, std::nullopt, 3},
    {"ElevenBytes", bytes{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0}, std::nullopt, 3, std::nullopt, 3},
    {"TwelveBytesStatus5", bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x05}, std::nullopt, 0, 5u, 5},
    {"MostSignificantByteFirst", bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x00}, std::nullopt, 0,
     0x01000000u, 0x01000000},
    {"MixedBytes", bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78}, std::nullopt, 0, 0x12345678u,
     0x12345678},
    {"StatusZero", bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, std::nullopt, 0, 0u, 0},
    {"StatusThreeReadsLikeNoPayload", bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}, std::nullopt, 0, 3u, 3},
    {"AllOnes", bytes{0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt, 0, 0xFFFFFFFFu, -1},
    {"LibraryCodeNotMapped", bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x49, 0x00, 0x09}, std::nullopt, 0, 0x40490009u,
     0x40490009},
    {"LongerPayloadReadsOffset8", bytes{9, 9, 9, 9, 9, 9, 9, 9, 0x00, 0x00, 0x01, 0x02, 0xEE, 0xEE, 0xEE, 0xEE},
     std::nullopt, 0, 0x0102u, 0x0102},
    // The size the transport reports decides, not the bytes behind it.
    {"ReportedShorterThan12", bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, 11u, 3, std::nullopt, 3},
};

class ReplyParsers : public snmpd_test::transport_test, public ::testing::WithParamInterface<parse_case> {};

TEST_P(ReplyParsers, FeatureReplyStatus) {
    const parse_case& c = GetParam();
    mts_msg reply = mts_standin::make_message(c.payload, 0, c.reported_size);
    std::uint32_t status = untouched;
    EXPECT_EQ(snmp_register_feature_async_parse_reply(&reply, &status), c.result);
    EXPECT_EQ(status, c.status.value_or(untouched));
    // The reply stays the caller's: not dropped, still live.
    EXPECT_EQ(mts_standin::count(fn::mts_drop), 0u);
    EXPECT_EQ(mts_standin::live_messages(), 1u);
    EXPECT_EQ(mts_standin::count(fn::mts_payload_get), 1u);
}

TEST_P(ReplyParsers, SapMapReplyStatus) {
    const parse_case& c = GetParam();
    mts_msg reply = mts_standin::make_message(c.payload, 0, c.reported_size);
    EXPECT_EQ(snmp_proto_sap_map_parse_reply(&reply), c.sap_map_result);
    EXPECT_EQ(mts_standin::count(fn::mts_drop), 0u);
    EXPECT_EQ(mts_standin::live_messages(), 1u);
    EXPECT_EQ(mts_standin::count(fn::mts_payload_get), 1u);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyParsers, ::testing::ValuesIn(parse_cases), snmpd_test::case_label{});

// The parsers read the reply they are given, and only that one.
using ReplyParserRecord = snmpd_test::transport_test;

TEST_F(ReplyParserRecord, ParsersAskTheTransportAboutTheGivenRecordOnly) {
    mts_msg other = mts_standin::make_message(bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7});
    mts_msg reply = mts_standin::make_message(bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9});
    std::uint32_t status = untouched;
    EXPECT_EQ(snmp_register_feature_async_parse_reply(&reply, &status), 0);
    EXPECT_EQ(status, 9u);
    EXPECT_EQ(snmp_proto_sap_map_parse_reply(&reply), 9);
    for (const auto& c : mts_standin::calls()) {
        EXPECT_EQ(c.msg, &reply) << mts_standin::name(c.function);
    }
    (void)other;
}

}  // namespace
