// Protocol SAP maps against the scripted transport: the checks, the 848-byte
// request byte for byte, the transport arguments, the attempts of the
// synchronous registration and its line, tokens and drops.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "transport_fixture.hpp"

namespace {

using mts_standin::call;
using snmpd_test::bytes;
using snmpd_test::call_sequence;
using snmpd_test::fn;
using snmpd_test::lettered;
using snmpd_test::put_text;
using snmpd_test::same_bytes;
using snmpd_test::test_handle;
using snmpd_test::transport_test;
using snmpd_test::zeros;

// Written into the token slot before each call. It equals neither sent_token nor 0, so a stored
// token, even a zero one, can be told from a slot that was not written.
constexpr std::uint32_t untouched = 0x5A5A5A5Au;
constexpr std::uint32_t sent_token = 0x7001D00Du;
constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();
const std::optional<std::string> empty_string{""};

using be_bytes = std::array<unsigned char, 4>;

// Lower-case letters cycling, so a tag is told apart from a feature.
std::string lower(std::size_t n) {
    // The index wraps after 26, so character 26 is 'a' again. The size is fixed up front, and
    // length 0 gives an empty string without entering the loop.
    std::string s(n, ' ');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// The subcommand-4 request: 00 00 00 04, the names' first 32 characters at
// 8 and 41 (each followed by zeros), sap_id at 74, every other byte zero.
bytes sap_map_record(const std::string& feature, const std::string& tag, const be_bytes& sap) {
    // The zero fill also terminates the names. A full 32-character feature covers bytes 8 to 39
    // and leaves 40 zero; a full tag covers 41 to 72 and leaves 73 zero, right before sap_id at 74
    // to 77.
    bytes b = zeros(848);
    b[3] = 0x04;
    put_text(b, 8, feature.substr(0, 32));
    put_text(b, 41, tag.substr(0, 32));
    // The caller passes sap_id as four bytes already in order, so the expected byte order is
    // stated in the tests and does not depend on a conversion or on the host.
    for (std::size_t i = 0; i < 4; ++i) b[74 + i] = sap[i];
    return b;
}

// The timeout is fixed at 10 because registration and deregistration share it here; only the kind,
// 3 or 4, tells the two requests apart.
void expect_sync_call(const call& c, std::uint32_t kind, const bytes& record) {
    snmpd_test::expect_exchange(
        c, {.opcode = 4858, .op_kind = kind, .empty_strings = true, .timeout = 10, .record = record});
}

void expect_async_call(const call& c, std::uint32_t kind, const bytes& record) {
    snmpd_test::expect_exchange(c, {.function = fn::cmi_send_request,
                                    .opcode = 4858,
                                    .op_kind = kind,
                                    .empty_strings = true,
                                    .record = record});
}

// Token read from the sent record, then that record dropped once.
void expect_handed_over() {
    // The exact sequence fixes the order: the token is read while the record is still held, and
    // the drop ends its use. Every caller passes a token slot, so the read is required each time.
    EXPECT_EQ(call_sequence(), (std::vector<fn>{fn::cmi_send_request, fn::mts_rr_token_get, fn::mts_drop}));
    const auto sends = mts_standin::calls(fn::cmi_send_request);
    const auto gets = mts_standin::calls(fn::mts_rr_token_get);
    const auto drops = mts_standin::drops();
    // These must hold before the front() calls below, which are undefined on an empty vector. On
    // failure only this helper returns, not the test that called it.
    ASSERT_EQ(sends.size(), 1u);
    ASSERT_EQ(gets.size(), 1u);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(gets.front().msg, sends.front().msg);
    EXPECT_EQ(gets.front().message, sends.front().message);
    EXPECT_EQ(drops.front().handle, test_handle);
    EXPECT_EQ(drops.front().msg, sends.front().msg);
    // Without this, a send and a drop that both carried 0 would satisfy the equality below.
    EXPECT_NE(drops.front().message, 0u);
    EXPECT_EQ(drops.front().message, sends.front().message);
    EXPECT_FALSE(drops.front().already_dropped);
    EXPECT_EQ(mts_standin::live_messages(), 0u);
}

// ---- The four functions ---------------------------------------------------------

struct sap_map_function {
    const char* label;
    // One signature for all four functions. The deregistration lambdas discard sap_id and the
    // synchronous ones discard the token slot, so a test can pass both to any row.
    std::int32_t (*invoke)(const char* feature, const char* tag, std::int32_t sap_id, std::uint32_t* token);
    std::uint32_t kind;
    bool async;
    bool registration;  // takes and sends sap_id
};

// The order of the rows matters: registrations picks rows 0 and 2 and async_functions picks rows 2
// and 3 by index. Inserting or moving a row means adjusting those two arrays as well.
const sap_map_function sap_map_functions[] = {
    {"register",
     [](const char* f, const char* t, std::int32_t s, std::uint32_t*) {
         return snmp_register_proto_instance_sap_map(test_handle, f, t, s);
     },
     3, false, true},
    {"deregister",
     [](const char* f, const char* t, std::int32_t, std::uint32_t*) {
         return snmp_deregister_proto_instance_sap_map(test_handle, f, t);
     },
     4, false, false},
    {"register_async",
     [](const char* f, const char* t, std::int32_t s, std::uint32_t* k) {
         return snmp_register_proto_sap_map_async(test_handle, f, t, s, k);
     },
     3, true, true},
    {"deregister_async",
     [](const char* f, const char* t, std::int32_t, std::uint32_t* k) {
         return snmp_deregister_proto_sap_map_async(test_handle, f, t, k);
     },
     4, true, false},
};

// ---- Names: every function, cut on its own to 32 ------------------------------------

struct name_case {
    std::size_t feature;
    std::size_t tag;
};

// Mostly unequal lengths, so that cutting both names by one shared length, or swapping them, would
// show. With {33, 40} both end up as 32 characters. With {0, 40} the feature field stays zero and
// the tag still starts at byte 41.
const name_case name_cases[] = {
    {0, 0},   {1, 11}, {11, 1}, {31, 32},   {32, 31},   {32, 32},       {33, 40},
    {40, 33}, {0, 40}, {40, 0}, {10000, 1}, {1, 10000}, {10000, 10000},
};

// Every function runs with every pair of lengths: 4 times 13, or 52 tests.
class SapMapNames : public transport_test,
                    public ::testing::WithParamInterface<std::tuple<sap_map_function, name_case>> {};

TEST_P(SapMapNames, RecordArgumentsTokenAndDrop) {
    const auto& [f, n] = GetParam();
    const std::string feature = lettered(n.feature);
    const std::string tag = lower(n.tag);
    // sap_id 0x0A0B0C0D when registering; deregistrations send zero.
    const bytes record =
        sap_map_record(feature, tag, f.registration ? be_bytes{0x0A, 0x0B, 0x0C, 0x0D} : be_bytes{0, 0, 0, 0});
    // Queued for the synchronous rows too, which do not use it: their branch demands a single
    // cmi_req_resp and nothing else.
    mts_standin::push_send_request({0, sent_token, std::nullopt});
    std::uint32_t token = untouched;

    capture_stdout();
    // The sap_id has four different bytes, so a wrong byte order or a lost byte changes the
    // record. The deregistration rows receive the same number, but their lambdas drop it and the
    // record must hold zeros there.
    EXPECT_EQ(f.invoke(feature.c_str(), tag.c_str(), 0x0A0B0C0D, &token), 0);
    EXPECT_EQ(captured_stdout(), "");

    if (f.async) {
        expect_async_call(only_send_request(), f.kind, record);
        expect_handed_over();
        EXPECT_EQ(token, sent_token);
    } else {
        EXPECT_EQ(call_sequence(), (std::vector<fn>{fn::cmi_req_resp}));
        expect_sync_call(only_req_resp(), f.kind, record);
        EXPECT_EQ(token, untouched);
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, SapMapNames,
                         ::testing::Combine(::testing::ValuesIn(sap_map_functions),
                                            ::testing::ValuesIn(name_cases)),
                         [](const auto& p) {
                             // Gives names such as register_33_40, with the feature length before
                             // the tag length; together with the label this keeps each name
                             // unique.
                             const name_case& n = std::get<1>(p.param);
                             return std::string(std::get<0>(p.param).label) + "_" + std::to_string(n.feature) +
                                    "_" + std::to_string(n.tag);
                         });

using ProtoSapMap = transport_test;

// A literal request: feature "f", tag "tag-eleven!", sap_id 1.
TEST_F(ProtoSapMap, RegistrationRecordGolden) {
    // The expected bytes are written by hand instead of coming from sap_map_record, which gives
    // the layout in that helper an independent check.
    EXPECT_EQ(snmp_register_proto_instance_sap_map(test_handle, "f", "tag-eleven!", 1), 0);
    bytes expected(848, 0x00);
    expected[3] = 0x04;
    expected[8] = 'f';
    // A brace list of characters has no terminating zero, so sizeof is exactly 11 and the loop
    // fills bytes 41 to 51.
    const char tag[] = {'t', 'a', 'g', '-', 'e', 'l', 'e', 'v', 'e', 'n', '!'};
    for (std::size_t i = 0; i < sizeof tag; ++i) expected[41 + i] = static_cast<unsigned char>(tag[i]);
    // The last of the four sap_id bytes, 74 + 3, holds the 1.
    expected[77] = 0x01;
    EXPECT_TRUE(same_bytes(only_req_resp().payload, expected));
}

// ---- sap_id: most significant byte first at the unaligned offset 74 -----------------

struct sap_case {
    const char* label;
    std::int32_t sap_id;
    // Written as literal bytes in record order, not computed from sap_id, so that a wrong
    // conversion cannot agree with itself.
    be_bytes expected;
};

// 0x80 would spread FF into the upper bytes if the low byte were sign-extended on the way, and
// 0x01020304 shows the full order at a glance. The largest integer is the upper end of the
// accepted range, as the value must be positive.
const sap_case sap_cases[] = {
    {"One", 1, {0x00, 0x00, 0x00, 0x01}},
    {"Largest", int32_max, {0x7F, 0xFF, 0xFF, 0xFF}},
    {"ByteOrder", 0x01020304, {0x01, 0x02, 0x03, 0x04}},
    {"SecondByte", 0x100, {0x00, 0x00, 0x01, 0x00}},
    {"SignBitOfLowByte", 0x80, {0x00, 0x00, 0x00, 0x80}},
    {"Daemon", 28, {0x00, 0x00, 0x00, 0x1C}},
};

class SapMapSapId : public transport_test,
                    public ::testing::WithParamInterface<std::tuple<sap_map_function, sap_case>> {};

TEST_P(SapMapSapId, RegistrationsStoreItBigEndian) {
    const auto& [f, c] = GetParam();
    std::uint32_t token = untouched;
    // Nothing is scripted, so the result 0 rests on the transport's default answer. Token and drop
    // are not examined here; this test looks only at the request.
    EXPECT_EQ(f.invoke("feat", "tag", c.sap_id, &token), 0);
    const bytes record = sap_map_record("feat", "tag", c.expected);
    if (f.async) {
        expect_async_call(only_send_request(), f.kind, record);
    } else {
        expect_sync_call(only_req_resp(), f.kind, record);
    }
}

// Copies rows of sap_map_functions, so it has to stay below that table in this file: objects at
// namespace scope are initialized in the order of their definitions.
const sap_map_function registrations[] = {sap_map_functions[0], sap_map_functions[2]};

INSTANTIATE_TEST_SUITE_P(Values, SapMapSapId,
                         ::testing::Combine(::testing::ValuesIn(registrations), ::testing::ValuesIn(sap_cases)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).label) + "_" + std::get<1>(p.param).label;
                         });

// ---- Checks: 0x40490062 and nothing sent -----------------------------------------------

struct check_case {
    const char* label;
    const char* feature;
    const char* tag;
    std::int32_t sap_id;
};

// Every function tests the names.
const check_case name_checks[] = {
    {"NullFeature", nullptr, "tag", 5},
    {"NullTag", "feat", nullptr, 5},
    {"BothNull", nullptr, nullptr, 5},
    {"NullFeatureAndSapZero", nullptr, "tag", 0},
};

// The registrations test sap_id too, as a signed number.
const check_case sap_id_checks[] = {
    {"SapZero", "feat", "tag", 0},       {"SapMinusOne", "feat", "tag", -1},
    {"SapMinusFive", "feat", "tag", -5}, {"SapLowest", "feat", "tag", int32_min},
    {"SapZeroEmptyNames", "", "", 0},
};

// Instantiated twice below. The null-name cases run on all four functions, 16 tests, while the
// sap_id cases run on the two registrations, 10 tests.
class SapMapChecks : public transport_test,
                     public ::testing::WithParamInterface<std::tuple<sap_map_function, check_case>> {};

TEST_P(SapMapChecks, RefusedBeforeAnythingIsSent) {
    const auto& [f, c] = GetParam();
    std::uint32_t token = untouched;
    capture_stdout();
    // One code covers every refusal here, whether a name is null or sap_id is zero or negative.
    // Empty names are not what is refused: the row with two empty strings fails because its sap_id
    // is 0, and other tests send empty names successfully.
    EXPECT_EQ(f.invoke(c.feature, c.tag, c.sap_id, &token), 0x40490062);
    EXPECT_EQ(captured_stdout(), "");
    // Read without a filter, so any transport call at all would fail the test. This shows that the
    // checks come before the first attempt.
    EXPECT_TRUE(mts_standin::calls().empty());
    EXPECT_EQ(token, untouched);
}

// A generic lambda, so both instantiations below can share it. Their prefixes, Names and SapId,
// keep the resulting test names apart.
const auto check_case_label = [](const auto& p) {
    return std::string(std::get<0>(p.param).label) + "_" + std::get<1>(p.param).label;
};

INSTANTIATE_TEST_SUITE_P(Names, SapMapChecks,
                         ::testing::Combine(::testing::ValuesIn(sap_map_functions),
                                            ::testing::ValuesIn(name_checks)),
                         check_case_label);
// Limited to the registrations because the deregistrations take no sap_id; with these valid names
// they would go on and send a request.
INSTANTIATE_TEST_SUITE_P(SapId, SapMapChecks,
                         ::testing::Combine(::testing::ValuesIn(registrations),
                                            ::testing::ValuesIn(sap_id_checks)),
                         check_case_label);

// ---- Synchronous registration: attempts and result --------------------------------------

const std::string sap_error_line =
    "ERROR:snmp_register_proto_instance_sap_map, feature feat with tag tag failed to register";

// The result field lists what the transport answers and expected what the caller gets. They are
// kept apart because a delivered status does not reach the caller.
struct sync_register_case {
    const char* label;
    std::vector<std::int32_t> results;  // of cmi_req_resp, in turn (then 0)
    std::int32_t expected;
    std::size_t attempts;
    std::string output;
};

// Printed by name: the byte dump gtest falls back to reads the padding.
using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it

// Any answer except -1 means delivered and gives 0, even 5, -2 or a transport result of
// 0x40490009. Only -1 is tried again, up to three attempts: {-1, -1, 5} returns 0 after the third,
// while three times -1 returns 0x40490009 and prints the line.
const sync_register_case sync_register_cases[] = {
    {"Delivered", {0}, 0, 1, ""},
    {"DaemonStatus", {5}, 0, 1, ""},
    {"NegativeStatus", {-2}, 0, 1, ""},
    {"NoResponseCode", {0x40490002}, 0, 1, ""},
    {"NotDeliveredCode", {0x40490009}, 0, 1, ""},
    {"Lowest", {int32_min}, 0, 1, ""},
    {"Largest", {int32_max}, 0, 1, ""},
    {"SecondAttempt", {-1, 0}, 0, 2, ""},
    {"SecondAttemptStatus", {-1, 5}, 0, 2, ""},
    {"ThirdAttempt", {-1, -1, 0}, 0, 3, ""},
    {"ThirdAttemptStatus", {-1, -1, 5}, 0, 3, ""},
    {"ThirdAttemptNegative", {-1, -1, -2}, 0, 3, ""},
    {"NeverDelivered", {-1, -1, -1}, 0x40490009, 3, sap_error_line},
};

class SapMapRegister : public transport_test, public ::testing::WithParamInterface<sync_register_case> {};

TEST_P(SapMapRegister, DeliveredMeansZero) {
    const sync_register_case& c = GetParam();
    for (std::int32_t r : c.results) mts_standin::push_req_resp({r, std::nullopt});

    capture_stdout();
    EXPECT_EQ(snmp_register_proto_instance_sap_map(test_handle, "feat", "tag", 9), c.expected);
    EXPECT_EQ(captured_stdout(), c.output);

    // Attempts follow one another with nothing in between: no heart-beat.
    EXPECT_EQ(call_sequence(), std::vector<fn>(c.attempts, fn::cmi_req_resp));
    // Checks the record of each attempt and not just the first, so a retry that sent a changed or
    // half-filled request would fail.
    for (const call& r : mts_standin::calls(fn::cmi_req_resp)) {
        expect_sync_call(r, 3, sap_map_record("feat", "tag", {0, 0, 0, 9}));
    }
}

INSTANTIATE_TEST_SUITE_P(Results, SapMapRegister, ::testing::ValuesIn(sync_register_cases),
                         snmpd_test::case_label{});

struct error_line_case {
    const char* label;
    std::size_t feature;
    std::size_t tag;
};

// Cut has 40 and 33 characters, and both must be printed as 32. With Empty the line keeps its
// fixed text, so two spaces stand where each name would be.
const error_line_case error_line_cases[] = {
    {"Empty", 0, 0}, {"Short", 1, 11}, {"AtBound", 32, 32}, {"Cut", 40, 33}, {"VeryLong", 10000, 10000},
};

class SapMapErrorLine : public transport_test, public ::testing::WithParamInterface<error_line_case> {};

TEST_P(SapMapErrorLine, ShowsTheNamesAsSent) {
    const error_line_case& c = GetParam();
    const std::string feature = lettered(c.feature);
    const std::string tag = lower(c.tag);
    // A standing answer makes every attempt fail, which is the only way to get the line. The count
    // of three at the end is thus the limit set by the function itself.
    mts_standin::set_default_req_resp({-1, std::nullopt});

    capture_stdout();
    EXPECT_EQ(snmp_register_proto_instance_sap_map(test_handle, feature.c_str(), tag.c_str(), 1), 0x40490009);
    // The expected text has no newline at its end, and the single comparison also shows that the
    // line appears once for the three attempts, not once per attempt.
    EXPECT_EQ(captured_stdout(), "ERROR:snmp_register_proto_instance_sap_map, feature " + feature.substr(0, 32) +
                                     " with tag " + tag.substr(0, 32) + " failed to register");
    EXPECT_EQ(mts_standin::count(fn::cmi_req_resp), 3u);
}

INSTANTIATE_TEST_SUITE_P(Names, SapMapErrorLine, ::testing::ValuesIn(error_line_cases), snmpd_test::case_label{});

// ---- Synchronous deregistration ---------------------------------------------------------

struct result_case {
    const char* label;
    std::int32_t result;  // of the transport
    std::int32_t expected;
};

// The results map as they do for the registration: -1 becomes 0x40490009 and all others become 0.
// The difference is that here a single -1 is final.
const result_case sync_deregister_cases[] = {
    {"Delivered", 0, 0},
    {"DaemonStatus", 5, 0},
    {"One", 1, 0},
    {"NegativeStatus", -2, 0},
    {"NoResponseCode", 0x40490002, 0},
    {"Lowest", int32_min, 0},
    {"Largest", int32_max, 0},
    {"NotDelivered", -1, 0x40490009},
};

class SapMapDeregister : public transport_test, public ::testing::WithParamInterface<result_case> {};

TEST_P(SapMapDeregister, OneAttemptNothingPrinted) {
    const result_case& c = GetParam();
    // Only one answer is queued. If the function tried again after -1, the second exchange would
    // get the default 0 and the call would return 0, so the NotDelivered row would fail on its
    // result as well as on the sequence.
    mts_standin::push_req_resp({c.result, std::nullopt});

    capture_stdout();
    EXPECT_EQ(snmp_deregister_proto_instance_sap_map(test_handle, "feat", "tag"), c.expected);
    EXPECT_EQ(captured_stdout(), "");
    EXPECT_EQ(call_sequence(), (std::vector<fn>{fn::cmi_req_resp}));
    // The sap_id bytes must be zero, as a deregistration names the map by feature and tag alone.
    expect_sync_call(only_req_resp(), 4, sap_map_record("feat", "tag", {0, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Results, SapMapDeregister, ::testing::ValuesIn(sync_deregister_cases),
                         snmpd_test::case_label{});

// ---- Asynchronous pair: what counts as sent -----------------------------------------------

struct async_case {
    // Needs no expected result of its own: the test derives it from the sent flag, 0 when sent and
    // 0x40490009 when not.
    const char* label;
    mts_standin::send_answer answer;
    bool sent;
};

// Only -1 counts as not sent. A transport result of 0x40490009 is still a send, so the caller gets
// 0 and a token. The last row reports the record as filled, and with -1 it must still be neither
// read nor dropped.
const async_case async_cases[] = {
    {"Zero", {0, sent_token, std::nullopt}, true},
    {"Positive", {5, sent_token, std::nullopt}, true},
    {"One", {1, sent_token, std::nullopt}, true},
    {"OtherNegative", {-2, sent_token, std::nullopt}, true},
    {"Lowest", {int32_min, sent_token, std::nullopt}, true},
    {"NotDeliveredCode", {0x40490009, sent_token, std::nullopt}, true},
    {"TokenZeroIsStoredToo", {0, 0u, std::nullopt}, true},
    {"NotSent", {-1, sent_token, std::nullopt}, false},
    {"NotSentRecordFilled", {-1, sent_token, true}, false},
};

// Rows 2 and 3 of the table are the two asynchronous functions, taken by position.
const sap_map_function async_functions[] = {sap_map_functions[2], sap_map_functions[3]};

class SapMapAsync : public transport_test,
                    public ::testing::WithParamInterface<std::tuple<sap_map_function, async_case>> {};

TEST_P(SapMapAsync, TokenAndDropFollowTheResult) {
    const auto& [f, c] = GetParam();
    mts_standin::push_send_request(c.answer);
    std::uint32_t token = untouched;

    capture_stdout();
    // The sap_id 3 is positive, so the registration passes its check and reaches the transport;
    // the deregistration ignores it.
    EXPECT_EQ(f.invoke("feat", "tag", 3, &token), c.sent ? 0 : 0x40490009);
    EXPECT_EQ(captured_stdout(), "");

    // Verified for both outcomes, since the request is built and offered to the transport before
    // its answer is known.
    expect_async_call(
        only_send_request(), f.kind,
        sap_map_record("feat", "tag", f.registration ? be_bytes{0, 0, 0, 3} : be_bytes{0, 0, 0, 0}));
    if (c.sent) {
        expect_handed_over();
        // Dereferences an optional, so each row marked as sent must carry a token. In the row with
        // token 0 this expects a zero in the slot, not the preset value.
        EXPECT_EQ(token, *c.answer.token);
    } else {
        // The sequence must end with the send. No second attempt is allowed, unlike in the
        // synchronous registration, which tries again after -1.
        EXPECT_EQ(call_sequence(), (std::vector<fn>{fn::cmi_send_request}));
        EXPECT_TRUE(mts_standin::drops().empty());
        EXPECT_EQ(token, untouched);
    }
}

INSTANTIATE_TEST_SUITE_P(Results, SapMapAsync,
                         ::testing::Combine(::testing::ValuesIn(async_functions),
                                            ::testing::ValuesIn(async_cases)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).label) + "_" + std::get<1>(p.param).label;
                         });

}  // namespace
