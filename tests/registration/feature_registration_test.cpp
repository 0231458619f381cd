// Feature registration and deregistration against the scripted transport:
// the 260-byte record byte for byte, every transport argument, the attempts
// and heart-beats, tokens, drops and the printed lines.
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
using snmpd_test::same_bytes;
using snmpd_test::test_handle;
using snmpd_test::transport_test;
using snmpd_test::zeros;

// Preset in each token slot before the call, so that reading it back shows whether the function
// wrote there. It must differ from sent_token and from zero, because one asynchronous case has the
// transport hand out token 0 and expects that zero to be stored.
constexpr std::uint32_t untouched = 0x5A5A5A5Au;
constexpr std::uint32_t sent_token = 0xC0FFEE01u;
const std::optional<std::string> empty_string{""};

// The registration record: the name's first 254 characters, zero up to
// byte 255, then the force word 00 00 00 00 or 00 00 00 01.
bytes feature_record(const std::string& name, bool forced) {
    // 260 bytes are 256 for the name and 4 for the force word. Starting from zeros supplies the
    // terminator and the padding: a 300-character name fills bytes 0 to 253 and leaves 254 and 255
    // zero.
    bytes b = zeros(260);
    snmpd_test::put_text(b, 0, name.substr(0, 254));
    // The force word is stored most significant byte first, so the value 1 sits in the last of
    // bytes 256 to 259.
    if (forced) b[259] = 0x01;
    return b;
}

// The timeout is a parameter because the synchronous calls differ: registration is expected with
// 20 and deregistration with 10. The kind is 3 to register and 4 to deregister, both under the
// same opcode.
void expect_sync_call(const call& c, std::uint32_t kind, std::uint32_t timeout, const bytes& record) {
    snmpd_test::expect_exchange(
        c, {.opcode = 4852, .op_kind = kind, .empty_strings = true, .timeout = timeout, .record = record});
}

// Takes no timeout, unlike the synchronous helper, and names the function explicitly because the
// send goes through cmi_send_request.
void expect_async_call(const call& c, std::uint32_t kind, const bytes& record) {
    snmpd_test::expect_exchange(c, {.function = fn::cmi_send_request,
                                    .opcode = 4852,
                                    .op_kind = kind,
                                    .empty_strings = true,
                                    .record = record});
}

// After a send counted as sent: the token read from the sent record (when a
// slot is given), then that record dropped once, and nothing else.
void expect_handed_over(bool token_read) {
    // The ASSERT lines protect the front() calls below, which are undefined on an empty vector. A
    // failed ASSERT leaves this helper only, so the calling test carries on with its own checks.
    const auto sends = mts_standin::calls(fn::cmi_send_request);
    ASSERT_EQ(sends.size(), 1u);
    const call& send = sends.front();
    // The flag says whether the caller supplied a token slot. Without one the token must not even
    // be asked for, so the two branches demand different exact sequences. In both, the drop comes
    // last, since the token has to be read while the record is still held.
    if (token_read) {
        EXPECT_EQ(call_sequence(), (std::vector<fn>{fn::cmi_send_request, fn::mts_rr_token_get, fn::mts_drop}));
        const auto gets = mts_standin::calls(fn::mts_rr_token_get);
        ASSERT_EQ(gets.size(), 1u);
        EXPECT_EQ(gets.front().msg, send.msg);
        EXPECT_EQ(gets.front().message, send.message);
    } else {
        EXPECT_EQ(call_sequence(), (std::vector<fn>{fn::cmi_send_request, fn::mts_drop}));
    }
    const auto drops = mts_standin::drops();
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops.front().handle, test_handle);
    EXPECT_EQ(drops.front().msg, send.msg);
    // Checked apart from the equality below: if the send and the drop both carried 0, they would
    // compare equal and the test would pass without any record having been dropped.
    EXPECT_NE(drops.front().message, 0u);
    EXPECT_EQ(drops.front().message, send.message);
    EXPECT_FALSE(drops.front().already_dropped);
    // Catches a record left behind by the send, which the checks on the single drop would not
    // reveal by themselves.
    EXPECT_EQ(mts_standin::live_messages(), 0u);
}

// After a send not counted as sent: the record neither asked nor dropped.
void expect_left_alone() {
    // Comparing the whole sequence also rules out a token read, a retry and a heart-beat, not just
    // a drop.
    EXPECT_EQ(call_sequence(), (std::vector<fn>{fn::cmi_send_request}));
    EXPECT_TRUE(mts_standin::drops().empty());
}

// ---- Every function: record, arguments, sequence -----------------------------

// One of the seven functions (and _snmp_deregister_feature with odd flags),
// called with a token slot that the synchronous ones ignore.
struct feature_function {
    const char* label;
    // A plain function pointer gives all rows one signature; the captureless lambdas in the table
    // convert to it. Rows whose function takes no token leave that parameter unnamed.
    std::int32_t (*invoke)(const char* feature, std::uint32_t* token);
    bool async;
    std::uint32_t kind;
    // Asynchronous rows hold 0 here, and the test does not read it for them.
    std::uint32_t timeout;  // synchronous only
    bool forced;
    bool heartbeat;  // the synchronous registration alone sends one
};

// The last two rows call _snmp_deregister_feature directly. common_sync_plain passes a real slot
// with the async flag 0, which shows that the slot is then left alone. common_async_force7 passes
// force 7 and still expects the record to end in 01.
const feature_function feature_functions[] = {
    {"register", [](const char* f, std::uint32_t*) { return snmp_register_feature(test_handle, f); }, false, 3,
     20, false, true},
    {"register_async",
     [](const char* f, std::uint32_t* t) { return snmp_register_feature_async(test_handle, f, t); }, true, 3, 0,
     false, false},
    {"deregister", [](const char* f, std::uint32_t*) { return snmp_deregister_feature(test_handle, f); }, false,
     4, 10, false, false},
    {"deregister_async",
     [](const char* f, std::uint32_t* t) { return snmp_deregister_feature_async(test_handle, f, t); }, true, 4, 0,
     false, false},
    {"force_deregister",
     [](const char* f, std::uint32_t*) { return snmp_force_deregister_feature(test_handle, f); }, false, 4, 10,
     true, false},
    {"force_deregister_async",
     [](const char* f, std::uint32_t* t) { return snmp_force_deregister_feature_async(test_handle, f, t); }, true,
     4, 0, true, false},
    {"common_sync_plain",
     [](const char* f, std::uint32_t* t) { return _snmp_deregister_feature(test_handle, f, 0, t, 0); }, false, 4,
     10, false, false},
    {"common_async_force7",
     [](const char* f, std::uint32_t* t) { return _snmp_deregister_feature(test_handle, f, 1, t, 7); }, true, 4,
     0, true, false},
};

// The lengths surround the cut at 254: 253 and 254 fit whole, 255 loses one character and 300
// loses 46. Length 0 gives a record whose name part is all zero, and 10000 is far longer than the
// entire record.
const std::size_t name_lengths[] = {0, 1, 253, 254, 255, 300, 10000};

// Pairs each of the 8 rows with each of the 7 lengths, giving 56 tests.
class FeatureFunctions : public transport_test,
                         public ::testing::WithParamInterface<std::tuple<feature_function, std::size_t>> {};

TEST_P(FeatureFunctions, SendTheRecordWithTheirArgumentsOnce) {
    const auto& [f, length] = GetParam();
    const std::string name = lettered(length);
    const bytes record = feature_record(name, f.forced);
    // Queued for synchronous rows as well; the sequence check in their branch proves that no send
    // was made to use it. Those rows rely on the transport's default result of 0.
    mts_standin::push_send_request({0, sent_token, std::nullopt});
    std::uint32_t token = untouched;

    capture_stdout();
    EXPECT_EQ(f.invoke(name.c_str(), &token), 0);
    EXPECT_EQ(captured_stdout(), "");

    if (f.async) {
        EXPECT_EQ(mts_standin::count(fn::cmi_req_resp), 0u);
        expect_async_call(only_send_request(), f.kind, record);
        // True for every asynchronous row, because each of them forwards the slot it is given.
        expect_handed_over(true);
        EXPECT_EQ(token, sent_token);
    } else {
        // The heart-beat comes after the exchange, and only the registration row expects it. The
        // deregistrations must make exactly one transport call.
        const std::vector<fn> expected = f.heartbeat ? std::vector<fn>{fn::cmi_req_resp, fn::sysmgr_heartbeat}
                                                     : std::vector<fn>{fn::cmi_req_resp};
        EXPECT_EQ(call_sequence(), expected);
        expect_sync_call(only_req_resp(), f.kind, f.timeout, record);
        EXPECT_EQ(token, untouched);
        EXPECT_TRUE(mts_standin::drops().empty());
    }
    // Runs for all rows: where no heart-beat was sent the list is empty and the loop checks
    // nothing.
    for (const call& c : mts_standin::calls(fn::sysmgr_heartbeat)) EXPECT_EQ(c.heartbeat_arg, 0);
}

INSTANTIATE_TEST_SUITE_P(NameLengths, FeatureFunctions,
                         ::testing::Combine(::testing::ValuesIn(feature_functions),
                                            ::testing::ValuesIn(name_lengths)),
                         [](const auto& p) {
                             // Joins label and length, for example register_async_254. Test names
                             // must be unique within the suite and may hold only letters, digits
                             // and underscores, so new labels have to keep to that.
                             return std::string(std::get<0>(p.param).label) + "_" +
                                    std::to_string(std::get<1>(p.param));
                         });

using FeatureRegistration = transport_test;

// A literal record: a forced deregistration of "ab".
TEST_F(FeatureRegistration, ForcedDeregistrationRecordGolden) {
    // Spells the bytes out rather than calling feature_record, so a mistake in that helper cannot
    // hide a matching mistake in the record that was sent.
    EXPECT_EQ(snmp_force_deregister_feature(test_handle, "ab"), 0);
    bytes expected(260, 0x00);
    expected[0] = 0x61;
    expected[1] = 0x62;
    expected[256] = 0x00;
    expected[257] = 0x00;
    expected[258] = 0x00;
    expected[259] = 0x01;
    EXPECT_TRUE(same_bytes(only_req_resp().payload, expected));
}

// The two registrations refuse a null name with different codes, so one shared constant would not
// do. The list of calls is read without a filter, which shows that the synchronous one skips its
// heart-beat too.
TEST_F(FeatureRegistration, NullFeatureSendsNothing) {
    std::uint32_t token = untouched;
    capture_stdout();
    EXPECT_EQ(snmp_register_feature(test_handle, nullptr), 0x40490001);
    EXPECT_EQ(snmp_register_feature_async(test_handle, nullptr, &token), 0x40490062);
    EXPECT_EQ(captured_stdout(), "");
    EXPECT_TRUE(mts_standin::calls().empty());
    EXPECT_EQ(token, untouched);
}

// ---- Synchronous registration: attempts, heart-beats, lines ------------------

const std::string warning_line = "snmp_register_feature(): WARNING: Failed to send heart-beat for lc-feature\n";
// Has no newline at the end, unlike warning_line. In the expected outputs it therefore stands
// last, after up to three warnings.
const std::string error_line = "ERROR:snmp_register_feature, feature lc-feature failed to register";

// Both scripts may be shorter than the number of calls made, since the transport answers 0 once
// they run out. The attempts field states how many exchange and heart-beat pairs must be seen.
struct register_case {
    const char* label;
    std::vector<std::int32_t> results;     // of cmi_req_resp, in turn (then 0)
    std::vector<std::int32_t> heartbeats;  // of sysmgr_heartbeat, in turn (then 0)
    std::int32_t expected;
    std::size_t attempts;
    std::string output;
};

// Printed by name: the byte dump gtest falls back to reads the padding.
using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it

// Only -1 leads to another attempt, and at most three are made; other results end the loop and are
// returned as they are. With {-1, -1, -2} the third attempt yields -2, which is returned with no
// error line. A failed heart-beat adds a warning but changes neither the result nor the number of
// attempts: {0, 3} over two attempts prints one warning and returns 0.
const register_case register_cases[] = {
    {"Delivered", {0}, {}, 0, 1, ""},
    {"DaemonStatus", {5}, {}, 5, 1, ""},
    {"NegativeStatus", {-2}, {}, -2, 1, ""},
    {"LibraryLikeStatus", {0x40490009}, {}, 0x40490009, 1, ""},
    {"LowestStatus",
     {std::numeric_limits<std::int32_t>::min()},
     {},
     std::numeric_limits<std::int32_t>::min(),
     1,
     ""},
    {"SecondAttempt", {-1, 0}, {}, 0, 2, ""},
    {"SecondAttemptStatus", {-1, 7}, {}, 7, 2, ""},
    {"ThirdAttempt", {-1, -1, 0}, {}, 0, 3, ""},
    {"ThirdAttemptStatus", {-1, -1, -2}, {}, -2, 3, ""},
    {"NeverDelivered", {-1, -1, -1}, {}, -1, 3, error_line},
    {"HeartbeatFailsOnce", {0}, {1}, 0, 1, warning_line},
    {"HeartbeatFailsWithStatus", {5}, {-1}, 5, 1, warning_line},
    {"HeartbeatFailsOnSecondOfTwo", {-1, 0}, {0, 3}, 0, 2, warning_line},
    {"HeartbeatFailsEveryTime", {-1, -1, 0}, {1, 1, 1}, 0, 3, warning_line + warning_line + warning_line},
    {"HeartbeatFailsEveryTimeNeverDelivered",
     {-1, -1, -1},
     {1, 2, -1},
     -1,
     3,
     warning_line + warning_line + warning_line + error_line},
    {"HeartbeatFailsInTheMiddleNeverDelivered", {-1, -1, -1}, {0, 1, 0}, -1, 3, warning_line + error_line},
};

class RegisterFeature : public transport_test, public ::testing::WithParamInterface<register_case> {};

TEST_P(RegisterFeature, AttemptsHeartbeatsResultAndLines) {
    const register_case& c = GetParam();
    // Both scripts are queued in full before the call, because the registration runs through all
    // its attempts before it returns.
    for (std::int32_t r : c.results) mts_standin::push_req_resp({r, std::nullopt});
    for (std::int32_t h : c.heartbeats) mts_standin::push_heartbeat(h);

    capture_stdout();
    EXPECT_EQ(snmp_register_feature(test_handle, "lc-feature"), c.expected);
    EXPECT_EQ(captured_stdout(), c.output);

    std::vector<fn> expected_sequence;
    // A heart-beat follows each exchange, including a failed one and the last one. Two attempts
    // give exchange, heart-beat, exchange, heart-beat.
    for (std::size_t i = 0; i < c.attempts; ++i) {
        expected_sequence.push_back(fn::cmi_req_resp);
        expected_sequence.push_back(fn::sysmgr_heartbeat);
    }
    EXPECT_EQ(call_sequence(), expected_sequence);
    // Every attempt sends the same freshly built record.
    for (const call& r : mts_standin::calls(fn::cmi_req_resp)) {
        expect_sync_call(r, 3, 20, feature_record("lc-feature", false));
    }
    for (const call& h : mts_standin::calls(fn::sysmgr_heartbeat)) EXPECT_EQ(h.heartbeat_arg, 0);
    EXPECT_TRUE(mts_standin::drops().empty());
}

INSTANTIATE_TEST_SUITE_P(Results, RegisterFeature, ::testing::ValuesIn(register_cases), snmpd_test::case_label{});

// A 300-character name shows as its first 254 characters in every line.
TEST_F(FeatureRegistration, RegisterLinesShowTheNameAsSent) {
    const std::string name = lettered(300);
    const std::string sent = name.substr(0, 254);
    // Sets standing answers instead of queued ones, so delivery never succeeds however often it is
    // tried. The count of three checked below is then the function's own limit and not the end of
    // a script.
    mts_standin::set_default_req_resp({-1, std::nullopt});
    mts_standin::set_default_heartbeat(1);

    capture_stdout();
    EXPECT_EQ(snmp_register_feature(test_handle, name.c_str()), -1);
    const std::string warning = "snmp_register_feature(): WARNING: Failed to send heart-beat for " + sent + "\n";
    EXPECT_EQ(captured_stdout(), warning + warning + warning + "ERROR:snmp_register_feature, feature " + sent +
                                     " failed to register");
    EXPECT_EQ(mts_standin::count(fn::cmi_req_resp), 3u);
    EXPECT_EQ(mts_standin::count(fn::sysmgr_heartbeat), 3u);
    // Building the expected record from the cut name gives the same bytes as the full name would,
    // and ties the record to the text shown in the printed lines.
    for (const call& r : mts_standin::calls(fn::cmi_req_resp)) {
        EXPECT_TRUE(same_bytes(r.payload, feature_record(sent, false)));
    }
}

// ---- Asynchronous registration: what counts as sent --------------------------

struct async_register_case {
    const char* label;
    mts_standin::send_answer answer;
    std::int32_t expected;
    bool sent;
};

// For the asynchronous registration -1 alone means not sent, and it becomes 0x40490009. Other
// results, such as 5, -2 or the lowest integer, count as sent and come back as 0, whereas the
// synchronous registration returns such a status unchanged.
const async_register_case async_register_cases[] = {
    {"Zero", {0, sent_token, std::nullopt}, 0, true},
    {"Positive", {5, sent_token, std::nullopt}, 0, true},
    {"One", {1, sent_token, std::nullopt}, 0, true},
    {"OtherNegative", {-2, sent_token, std::nullopt}, 0, true},
    {"Lowest", {std::numeric_limits<std::int32_t>::min(), sent_token, std::nullopt}, 0, true},
    {"TokenZeroIsStoredToo", {0, 0u, std::nullopt}, 0, true},
    {"NotSent", {-1, sent_token, std::nullopt}, 0x40490009, false},
    // Even when the transport filled the record, -1 leaves it alone.
    {"NotSentRecordFilled", {-1, sent_token, true}, 0x40490009, false},
};

class RegisterFeatureAsync : public transport_test, public ::testing::WithParamInterface<async_register_case> {};

TEST_P(RegisterFeatureAsync, TokenAndDropFollowTheResult) {
    const async_register_case& c = GetParam();
    mts_standin::push_send_request(c.answer);
    std::uint32_t token = untouched;

    capture_stdout();
    EXPECT_EQ(snmp_register_feature_async(test_handle, "lc-feature", &token), c.expected);
    EXPECT_EQ(captured_stdout(), "");

    // Checked before the branch, because the request is handed to the transport with the same
    // record even when the answer is -1.
    expect_async_call(only_send_request(), 3, feature_record("lc-feature", false));
    if (c.sent) {
        expect_handed_over(true);
        // The token in the answer is optional; it is dereferenced here, so every row marked as
        // sent has to supply one.
        EXPECT_EQ(token, *c.answer.token);
    } else {
        expect_left_alone();
        EXPECT_EQ(token, untouched);
    }
}

INSTANTIATE_TEST_SUITE_P(Results, RegisterFeatureAsync, ::testing::ValuesIn(async_register_cases),
                         snmpd_test::case_label{});

// ---- Deregistration: flags ------------------------------------------------------

struct flags_case {
    // Keeps the raw flag words apart from the expected outcome: force is what the caller passes,
    // forced is whether the record must end in 01.
    const char* label;
    std::uint32_t async;
    std::uint32_t force;
    bool forced;
};

// The values are picked to expose a narrowed or too strict test of the flags. 0x100 would become 0
// if cut to one byte, 2 would fail a comparison with 1, and 0x80000000 would be negative as a
// signed number. All of them must count as set.
const flags_case flags_cases[] = {
    {"SyncPlain", 0, 0, false},
    {"SyncForce1", 0, 1, true},
    {"SyncForce2", 0, 2, true},
    {"SyncForce7", 0, 7, true},
    {"SyncForce256", 0, 0x100, true},
    {"SyncForceHighBit", 0, 0x80000000u, true},
    {"SyncForceAllOnes", 0, 0xFFFFFFFFu, true},
    {"Async1Plain", 1, 0, false},
    {"Async2Plain", 2, 0, false},
    {"AsyncAllOnesForce7", 0xFFFFFFFFu, 7, true},
    {"AsyncHighBitForce256", 0x80000000u, 0x100, true},
};

class DeregisterFlags : public transport_test, public ::testing::WithParamInterface<flags_case> {};

TEST_P(DeregisterFlags, NonZeroSelectsAsyncAndForceIsWrittenAsOne) {
    const flags_case& c = GetParam();
    mts_standin::push_send_request({0, sent_token, std::nullopt});
    std::uint32_t token = untouched;
    EXPECT_EQ(_snmp_deregister_feature(test_handle, "lc-feature", c.async, &token, c.force), 0);
    const bytes record = feature_record("lc-feature", c.forced);
    // Uses the same rule as the one under test, any non-zero value, so the row with 2 and the row
    // with all bits set both take the asynchronous branch.
    if (c.async != 0) {
        expect_async_call(only_send_request(), 4, record);
        expect_handed_over(true);
        EXPECT_EQ(token, sent_token);
    } else {
        EXPECT_EQ(call_sequence(), (std::vector<fn>{fn::cmi_req_resp}));
        expect_sync_call(only_req_resp(), 4, 10, record);
        EXPECT_EQ(token, untouched);
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, DeregisterFlags, ::testing::ValuesIn(flags_cases), snmpd_test::case_label{});

// ---- Deregistration: results ------------------------------------------------------

// The deregistration entry points, each with a token slot it may use.
struct deregister_function {
    const char* label;
    std::int32_t (*invoke)(std::uint32_t* token);
    bool async;
    bool token_slot;  // a slot reaches _snmp_deregister_feature
};

// common_async_null_token ignores the slot offered by the test and passes a null pointer. The
// record must still be dropped after a successful send, but with no token read. common_sync does
// pass a slot, which has to stay unchanged because its async flag is 0.
const deregister_function deregister_functions[] = {
    {"deregister", [](std::uint32_t*) { return snmp_deregister_feature(test_handle, "lc"); }, false, false},
    {"force_deregister", [](std::uint32_t*) { return snmp_force_deregister_feature(test_handle, "lc"); }, false,
     false},
    {"deregister_async", [](std::uint32_t* t) { return snmp_deregister_feature_async(test_handle, "lc", t); },
     true, true},
    {"force_deregister_async",
     [](std::uint32_t* t) { return snmp_force_deregister_feature_async(test_handle, "lc", t); }, true, true},
    {"common_sync", [](std::uint32_t* t) { return _snmp_deregister_feature(test_handle, "lc", 0, t, 0); }, false,
     true},
    {"common_async", [](std::uint32_t* t) { return _snmp_deregister_feature(test_handle, "lc", 1, t, 0); }, true,
     true},
    {"common_async_null_token",
     [](std::uint32_t*) { return _snmp_deregister_feature(test_handle, "lc", 1, nullptr, 1); }, true, false},
};

const std::int32_t deregister_results[] = {0,
                                           -1,
                                           5,
                                           1,
                                           -2,
                                           0x40490009,
                                           std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max()};

class DeregisterResults : public transport_test,
                          public ::testing::WithParamInterface<std::tuple<deregister_function, std::int32_t>> {};

// An asynchronous deregistration is stricter than an asynchronous registration: only 0 leads to a
// token read and a drop. A result of 5 is returned as 5 and the record is left alone, where the
// registration would have returned 0 and dropped it.
TEST_P(DeregisterResults, OnlyZeroCountsAsSent) {
    const auto& [f, r] = GetParam();
    // Only the transport function that the row uses gets the scripted result, so a call through
    // the other one would not see it.
    if (f.async) {
        mts_standin::push_send_request({r, sent_token, std::nullopt});
    } else {
        mts_standin::push_req_resp({r, std::nullopt});
    }
    mts_standin::set_default_heartbeat(1);  // would print, were it called
    std::uint32_t token = untouched;

    capture_stdout();
    // Only -1 is translated; the rest pass through in both modes. A transport result of 0x40490009
    // therefore looks the same to the caller as -1 does.
    const std::int32_t expected = r == -1 ? 0x40490009 : r;
    EXPECT_EQ(f.invoke(&token), expected);
    EXPECT_EQ(captured_stdout(), "");

    if (!f.async) {
        EXPECT_EQ(call_sequence(), (std::vector<fn>{fn::cmi_req_resp}));
        EXPECT_TRUE(mts_standin::drops().empty());
        EXPECT_EQ(token, untouched);
    } else if (r == 0) {
        // The slot flag serves twice: it selects the sequence with or without the token read, and
        // then the value expected in the local token.
        expect_handed_over(f.token_slot);
        EXPECT_EQ(token, f.token_slot ? sent_token : untouched);
    } else {
        expect_left_alone();
        EXPECT_EQ(token, untouched);
    }
}

INSTANTIATE_TEST_SUITE_P(Results, DeregisterResults,
                         ::testing::Combine(::testing::ValuesIn(deregister_functions),
                                            ::testing::ValuesIn(deregister_results)),
                         [](const auto& p) {
                             const std::int32_t r = std::get<1>(p.param);
                             // A minus sign is not allowed in a test name, so it is written as a
                             // word. The value is widened to 64 bits first because the lowest
                             // 32-bit integer has no positive counterpart in 32 bits; it becomes
                             // minus2147483648.
                             std::string result = r < 0 ? "minus" + std::to_string(-static_cast<std::int64_t>(r))
                                                        : std::to_string(r);
                             return std::string(std::get<0>(p.param).label) + "_" + result;
                         });

}  // namespace
