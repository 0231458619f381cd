// System information set and get: the caller's record is the request
// payload itself, info_type is tested and converted in place, and the reply
// is copied over the record only when a whole one came back.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "golden.hpp"

namespace {

using namespace snmpd_test;
using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it
using ::testing::ValuesIn;

// Bytes of a whole record: 4 of info_type, then 1028 that both calls must carry through unchanged.
constexpr std::size_t record_size = 1032;
constexpr std::size_t guard = 8;

// A caller's record at an odd address, with guard bytes on both sides.
class sys_info_test : public quiet_test {
protected:
    // Only bytes 4 to 1031 get the pattern here; info_type keeps the 0xEE fill until a test calls
    // set_info_type. Pattern bytes are odd and 0xEE is even, so a record byte that strays into a
    // guard always shows.
    void SetUp() override {
        quiet_test::SetUp();
        std::memset(storage_, 0xEE, sizeof storage_);
        const bytes rest = pattern(record_size - 4, 0x31);
        std::memcpy(raw() + 4, rest.data(), rest.size());
    }

    // storage_ is aligned to 8, so offset 8 + 1 = 9 gives an odd address. A 32-bit field there
    // can't be read or written directly on hosts that demand alignment, which is why the tests go
    // through memcpy.
    unsigned char* raw() { return storage_ + guard + 1; }
    // The tests only pass this pointer on or compare it; they read the record's contents as bytes
    // through raw().
    snmp_sys_info* info() { return reinterpret_cast<snmp_sys_info*>(raw()); }
    bytes record() { return bytes_at(raw(), record_size); }

    // info_type in host order, as a caller writes it.
    void set_info_type(std::uint32_t value) { std::memcpy(raw(), &value, 4); }

    // The front guard is 9 bytes (0 to 8) because of the odd offset; the back one is the last 8,
    // from 1041 to 1048.
    void expect_guards_untouched() {
        for (std::size_t i = 0; i < guard + 1; ++i) EXPECT_EQ(storage_[i], 0xEE) << "before, at " << i;
        for (std::size_t i = guard + 1 + record_size; i < sizeof storage_; ++i) {
            EXPECT_EQ(storage_[i], 0xEE) << "after, at " << i;
        }
    }

    // The one exchange of a set or get: the caller's record itself is the
    // payload, holding `sent` as it went out.
    void expect_sys_info_exchange(const mts_standin::call& c, std::uint32_t op_kind, const bytes& sent) {
        expect_exchange(
            c, {.opcode = 1812, .op_kind = op_kind, .timeout = 4, .slot = reply_slot::empty, .record = sent});
        // Equal bytes alone would also pass if a copy of the record were sent; comparing the
        // address rules that out.
        EXPECT_EQ(c.payload_address, static_cast<const void*>(info())) << "the caller's record is the payload";
        EXPECT_EQ(mts_standin::calls().size(), 1u) << "one exchange, nothing else";
    }

private:
    alignas(8) unsigned char storage_[guard + 1 + record_size + guard]{};
};

TEST_F(sys_info_test, NullRecordIsRefusedByBothAndNothingSent) {
    EXPECT_EQ(snmp_set_sys_info(test_handle, nullptr), 0x40490001);
    EXPECT_EQ(snmp_get_sys_info(test_handle, nullptr), 0x40490001);
    EXPECT_TRUE(mts_standin::calls().empty());
}

// ---- Set -------------------------------------------------------------------

class sys_info_set_accepted : public sys_info_test, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(sys_info_set_accepted, SendsTheCallersRecordWithInfoTypeBigEndianInPlace) {
    set_info_type(GetParam());
    const bytes rest = bytes_at(raw() + 4, record_size - 4);
    // The accepted values 0, 1 and 2 fit in one byte, so the low byte is the whole value and
    // stands last in big-endian order on any host.
    const auto type_byte = static_cast<unsigned char>(GetParam());
    // Built before the call, since the set rewrites info_type in the same memory.
    const bytes expected = with(record(), 0, {0x00, 0x00, 0x00, type_byte});

    EXPECT_EQ(snmp_set_sys_info(test_handle, info()), 0);

    const auto c = only_req_resp();
    expect_sys_info_exchange(c, 3, expected);  // sent big-endian, the other 1028 bytes as they were
    EXPECT_TRUE(same_bytes(record(), expected)) << "left big-endian in the caller's record";
    expect_guards_untouched();
}

INSTANTIATE_TEST_SUITE_P(InfoTypes, sys_info_set_accepted, ValuesIn(std::vector<std::uint32_t>{0, 1, 2}));

class sys_info_set_refused : public sys_info_test, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(sys_info_set_refused, RecordUntouchedAndNothingSent) {
    set_info_type(GetParam());
    // Taken before the call to show that the value is tested before it is converted: a refused
    // record keeps its host-order info_type.
    const bytes before = record();
    EXPECT_EQ(snmp_set_sys_info(test_handle, info()), 0x40490001);
    EXPECT_TRUE(mts_standin::calls().empty());
    EXPECT_TRUE(same_bytes(record(), before));
    expect_guards_untouched();
}

// 0x01000000 and 0x02000000 are 1 and 2 with their bytes reversed: read in
// the wrong order they would pass. 0x80000000 is negative if read signed.
INSTANTIATE_TEST_SUITE_P(InfoTypes, sys_info_set_refused,
                         ValuesIn(std::vector<std::uint32_t>{3, 4, 0x100, 0x01000000, 0x02000000, 0x80000000,
                                                             0xFFFFFFFF}));

struct exchange_outcome {
    const char* label;
    std::int32_t result;
    std::optional<bytes> reply;
};

// The replies of 0x77 pattern are as long as a record, so a set that copied its reply would
// visibly overwrite the caller's bytes.
const exchange_outcome set_outcomes[] = {
    {"Success", 0, std::nullopt},           {"SuccessWithBuffer", 0, pattern(1032, 0x77)},
    {"NotDelivered", -1, std::nullopt},     {"NotDeliveredWithBuffer", -1, pattern(1032, 0x77)},
    {"Negative", -7, pattern(16)},          {"NoResponse", 0x40490002, std::nullopt},
    {"Invalid", 0x40490001, pattern(1032)}, {"Positive", 5, pattern(4)},
};

class sys_info_set_outcome : public sys_info_test, public ::testing::WithParamInterface<exchange_outcome> {};

TEST_P(sys_info_set_outcome, ResultPassedThroughAndInfoTypeStaysBigEndian) {
    mts_standin::push_req_resp({GetParam().result, GetParam().reply});
    set_info_type(2);
    const bytes expected = with(record(), 0, {0x00, 0x00, 0x00, 0x02});

    EXPECT_EQ(snmp_set_sys_info(test_handle, info()), GetParam().result);
    EXPECT_EQ(mts_standin::count(fn::cmi_req_resp), 1u);
    EXPECT_TRUE(same_bytes(record(), expected)) << "the reply buffer is never read into the record";
    expect_guards_untouched();
}

INSTANTIATE_TEST_SUITE_P(Outcomes, sys_info_set_outcome, ValuesIn(set_outcomes), snmpd_test::case_label{});

// After the set the record starts 00 00 00 01. The get sends it without converting, so those bytes
// go out again; a second swap on a little-endian host would send 01 00 00 00.
TEST_F(sys_info_test, GetAfterSetSendsTheRecordAsTheSetLeftIt) {
    set_info_type(1);
    ASSERT_EQ(snmp_set_sys_info(test_handle, info()), 0);
    const bytes after_set = record();
    // Queued only after the set, which would otherwise take this answer. The failure result also
    // keeps the get from replacing the record compared at the end.
    mts_standin::push_req_resp({-1, std::nullopt});

    EXPECT_EQ(snmp_get_sys_info(test_handle, info()), -1);

    const auto c = mts_standin::calls(fn::cmi_req_resp);
    // Must stop the test on a mismatch, because c[1], the get's exchange, is indexed next.
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[1].op_kind, 1u);
    EXPECT_TRUE(same_bytes(c[1].payload, with(after_set, 0, {0x00, 0x00, 0x00, 0x01})));
    EXPECT_TRUE(same_bytes(record(), after_set));
}

// ---- Get -------------------------------------------------------------------

TEST_F(sys_info_test, GetSendsTheCallersRecordUnconverted) {
    set_info_type(2);
    const bytes before = record();
    // A result without a reply leaves the record alone, so the exchange can be checked against the
    // bytes the caller wrote.
    mts_standin::push_req_resp({0x40490002, std::nullopt});

    EXPECT_EQ(snmp_get_sys_info(test_handle, info()), 0x40490002);

    const auto c = only_req_resp();
    expect_sys_info_exchange(c, 1, before);  // info_type as the caller's record holds it
}

TEST_F(sys_info_test, GetDoesNotTestInfoType) {
    set_info_type(0xFFFFFFFF);
    EXPECT_EQ(snmp_get_sys_info(test_handle, info()), 0x40490001) << "no reply buffer came back";
    // The set refuses this info_type with the same code, so the return value can't tell the two
    // cases apart; the count of one exchange does.
    EXPECT_EQ(mts_standin::count(fn::cmi_req_resp), 1u);
}

struct get_success_case {
    const char* label;
    bytes reply;
    std::uint32_t info_type;  // host value after the call
};

// The four distinct bytes expose any wrong byte order, and show that the get doesn't limit
// info_type to the values a set accepts. The 1100-byte reply has 68 bytes too many, which must not
// reach the back guard.
const get_success_case get_successes[] = {
    {"InfoTypeOne", with(pattern(1032, 0x44), 0, {0x00, 0x00, 0x00, 0x01}), 1},
    {"InfoTypeDistinctBytes", with(pattern(1032, 0x44), 0, {0x0A, 0x0B, 0x0C, 0x0D}), 0x0A0B0C0D},
    {"LongerReply", with(pattern(1100, 0x22), 0, {0x00, 0x00, 0x00, 0x02}), 2},
};

class sys_info_get_success : public sys_info_test, public ::testing::WithParamInterface<get_success_case> {};

TEST_P(sys_info_get_success, CopiesTheReplyAndConvertsInfoTypeToHostOrder) {
    const auto& t = GetParam();
    mts_standin::push_req_resp({0, t.reply});

    EXPECT_EQ(snmp_get_sys_info(test_handle, info()), 0);

    std::uint32_t info_type = 0;
    std::memcpy(&info_type, raw(), 4);
    EXPECT_EQ(info_type, t.info_type);
    // The record must hold the value as the host stores it: a reply of 0A 0B 0C 0D becomes 0D 0C
    // 0B 0A on a little-endian host and stays as it is on a big-endian one.
    const bytes expected_head = little_endian_host() ? bytes{t.reply[3], t.reply[2], t.reply[1], t.reply[0]}
                                                     : bytes{t.reply[0], t.reply[1], t.reply[2], t.reply[3]};
    EXPECT_TRUE(same_bytes(bytes_at(raw(), 4), expected_head));
    EXPECT_TRUE(same_bytes(bytes_at(raw() + 4, record_size - 4),
                           bytes(t.reply.begin() + 4, t.reply.begin() + record_size)))
        << "the other 1028 bytes exactly as the reply held them";
    expect_guards_untouched();
}

INSTANTIATE_TEST_SUITE_P(Replies, sys_info_get_success, ValuesIn(get_successes), snmpd_test::case_label{});

struct get_failure_case {
    const char* label;
    std::int32_t result;
    // Differs from result only where the transport reports 0 but no whole record came back; then
    // the caller gets 0x40490001.
    std::int32_t returned;
    std::optional<bytes> reply;
};

// A nonzero result wins even over a full 1032-byte reply. The 4-byte reply holds a complete
// info_type of 1, yet nothing is copied, since a record is taken whole or not at all.
const get_failure_case get_failures[] = {
    {"NotDelivered", -1, -1, std::nullopt},
    {"NotDeliveredWithBuffer", -1, -1, pattern(1032, 0x66)},
    {"NegativeWithBuffer", -7, -7, pattern(1032, 0x66)},
    {"NoResponse", 0x40490002, 0x40490002, std::nullopt},
    {"InvalidWithBuffer", 0x40490001, 0x40490001, pattern(1032, 0x66)},
    {"PositiveWithBuffer", 5, 5, pattern(1032, 0x66)},
    {"SuccessWithoutBuffer", 0, 0x40490001, std::nullopt},
    {"ShortReplyOf4", 0, 0x40490001, bytes{0x00, 0x00, 0x00, 0x01}},
    {"ShortReplyOf1000", 0, 0x40490001, pattern(1000, 0x66)},
};

class sys_info_get_failure : public sys_info_test, public ::testing::WithParamInterface<get_failure_case> {};

TEST_P(sys_info_get_failure, ResultAndRecordByteForByteUnchanged) {
    const auto& t = GetParam();
    mts_standin::push_req_resp({t.result, t.reply});
    // In host order, so on a little-endian host a conversion done without a copy would show up as
    // a changed record.
    set_info_type(1);
    const bytes before = record();

    EXPECT_EQ(snmp_get_sys_info(test_handle, info()), t.returned);
    EXPECT_EQ(mts_standin::count(fn::cmi_req_resp), 1u);
    EXPECT_TRUE(same_bytes(record(), before));
    expect_guards_untouched();
}

INSTANTIATE_TEST_SUITE_P(Outcomes, sys_info_get_failure, ValuesIn(get_failures), snmpd_test::case_label{});

TEST_F(sys_info_test, GetReplyOneByteShortOfTheRecordIsNotCopied) {
    // With 64-bit glibc, 1031 bytes plus an 8-byte header round up to a 1040-byte chunk with 1032
    // usable, so the short reply would pass for a whole record.
    if (!allocator_reports_requested_size(1031)) {
        GTEST_SKIP() << "the allocator rounds 1031 bytes up; AddressSanitizer and valgrind report it exactly";
    }
    mts_standin::push_req_resp({0, pattern(1031, 0x66)});
    const bytes before = record();
    EXPECT_EQ(snmp_get_sys_info(test_handle, info()), 0x40490001);
    EXPECT_TRUE(same_bytes(record(), before));
}

}  // namespace
