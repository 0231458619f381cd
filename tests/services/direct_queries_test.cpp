// The direct queries: mts_send without payload, the token, mts_recv with
// its options, the size test, the copy, the two drops in their order, and
// the two printed lines.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "golden.hpp"

namespace {

using namespace snmpd_test;
using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it
using ::testing::Combine;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::ValuesIn;

// Runs two queries against a scripted transport and checks their result, the transport calls, the
// printed text and the bytes around the output. A test queues the send and receive answers, takes
// a copy of the storage, calls run, and only then reads the recorded calls and drops. The fixture
// owns the storage and the stdout capture, which lasts from SetUp until printed or TearDown ends
// it. The suites share that fixture and vary the result codes, the payload sizes or the payload
// bytes.
constexpr std::size_t guard = 8;
constexpr std::size_t area = 64;  // room for the caller's record or buffer
// Must not be zero, since a zero token is a failure of its own. The value has to turn up again in
// the options of mts_recv.
constexpr std::uint32_t scripted_token = 0xA1B2C3D4;
constexpr std::uint32_t change_time_size = 8;

// Selects the function that run calls; the two differ in opcode, size limit, printed line and byte
// order of the copy.
enum class query : std::uint8_t { counter_cache, change_time };

// The caller's record or buffer at an odd address inside a patterned area,
// so that any byte written outside the expected ones shows.
class direct_query_test : public transport_test {
protected:
    // The fill uses another seed than the payloads, so a copied byte differs from what it
    // replaces. Capture starts last, once the storage is ready.
    void SetUp() override {
        transport_test::SetUp();
        const bytes fill = pattern(sizeof storage_, 0x13);
        std::memcpy(storage_, fill.data(), sizeof storage_);
        capture_stdout();
    }
    // The capture has to be ended once per test. A test that never asked for the printed text
    // leaves that to this method, before the base class is torn down.
    void TearDown() override {
        if (!printed_taken_) (void)captured_stdout();
        transport_test::TearDown();
    }

    unsigned char* out() { return storage_ + guard + 1; }
    [[nodiscard]] bytes storage() const { return {storage_, storage_ + sizeof storage_}; }
    std::string printed() {
        printed_taken_ = true;
        return captured_stdout();
    }

    std::int32_t run(query q, std::uint32_t size = change_time_size) {
        if (q == query::counter_cache) {
            return snmp_get_counter_cache_params(
                test_handle, static_cast<snmp_counter_cache_params*>(static_cast<void*>(out())));
        }
        return snmp_get_mgmt_conf_last_change_time(test_handle, out(), size);
    }

    // The transport functions in the order they were called, for comparing the whole path at once.
    static std::vector<fn> sequence() {
        std::vector<fn> s;
        for (const auto& c : mts_standin::calls()) s.push_back(c.function);
        return s;
    }

    // The dropped messages in order. Each drop is checked on the way for the right handle and for
    // not being a second drop of the same message.
    static std::vector<std::uint64_t> dropped() {
        std::vector<std::uint64_t> d;
        for (const auto& x : mts_standin::drops()) {
            EXPECT_EQ(x.handle, test_handle);
            EXPECT_FALSE(x.already_dropped);
            d.push_back(x.message);
        }
        return d;
    }

    // Expects exactly one call of f. With none it records the failure and returns an empty call,
    // because front() on an empty vector is undefined; the test can then go on.
    static mts_standin::call only(fn f) {
        const auto c = mts_standin::calls(f);
        EXPECT_EQ(c.size(), 1u) << mts_standin::name(f);
        return c.empty() ? mts_standin::call{} : c.front();
    }

private:
    alignas(8) unsigned char storage_[guard + 1 + area + guard]{};
    bool printed_taken_ = false;
};

struct query_case {
    const char* label;
    query which;
    std::uint32_t opcode;
    bytes payload;  // a reply of exactly the limit
};

// Each payload is exactly as long as its query accepts, 16 and 8 bytes, so the size test passes
// and the exchange runs to its end.
const query_case queries[] = {
    {"CounterCache", query::counter_cache, 3180, pattern(16, 0x40)},
    {"ChangeTime", query::change_time, 1823, pattern(change_time_size, 0x40)},
};

class direct_query_shape : public direct_query_test, public ::testing::WithParamInterface<query_case> {};

TEST_P(direct_query_shape, SuccessfulExchangeCallByCall) {
    const auto& q = GetParam();
    // Both answers are queued before the call, because the query sends and receives within one
    // run.
    mts_standin::push_send({0, scripted_token, std::nullopt});
    mts_standin::push_recv({0, q.payload, std::nullopt, 0});

    EXPECT_EQ(run(q.which), 0);

    // The token is read before mts_recv because the receive options carry it. The payload is
    // fetched before either drop, while the reply is still held.
    EXPECT_THAT(sequence(), ElementsAre(fn::mts_send, fn::mts_rr_token_get, fn::mts_recv, fn::mts_payload_size,
                                        fn::mts_payload_get, fn::mts_drop, fn::mts_drop));
    const auto send = only(fn::mts_send);
    EXPECT_EQ(send.handle, test_handle);
    // Stops the test here if no destination was recorded, as the next two lines read through it.
    ASSERT_TRUE(send.dest.has_value());
    EXPECT_EQ(send.dest->node, 0xFE000001u);
    EXPECT_EQ(send.dest->sap, 28u);
    EXPECT_EQ(send.opcode, q.opcode);
    // A null address with length 0: the opcode alone tells the two requests apart.
    EXPECT_EQ(send.payload_address, nullptr);
    EXPECT_EQ(send.length, 0u);
    EXPECT_NE(send.msg, nullptr);
    EXPECT_EQ(send.arg7, 0u);
    EXPECT_EQ(send.arg8, 0u);

    EXPECT_EQ(only(fn::mts_rr_token_get).message, send.message) << "the token of the request record";

    const auto recv = only(fn::mts_recv);
    EXPECT_EQ(recv.handle, test_handle);
    EXPECT_NE(recv.msg, nullptr);
    EXPECT_NE(recv.msg, send.msg) << "the reply goes into a record of its own";
    ASSERT_TRUE(recv.opts_given);
    // Word 3 holds the scripted token, which ties this receive to the request just sent.
    EXPECT_THAT(recv.opts.word, ElementsAre(1u, 0u, 5u, scripted_token, 0u, 0u, 0u, 0u, 0u, 0u));

    // Size and payload must both be asked of the reply's message, not of the request's, which is
    // still alive at this point.
    EXPECT_EQ(only(fn::mts_payload_size).message, recv.message);
    EXPECT_EQ(only(fn::mts_payload_get).message, recv.message);
    EXPECT_THAT(dropped(), ElementsAre(send.message, recv.message)) << "the request record first";
    // Two drops alone could still leave a message behind; this shows that none is held after the
    // call.
    EXPECT_EQ(mts_standin::live_messages(), 0u);
    EXPECT_EQ(printed(), "");
}

TEST_P(direct_query_shape, NullOutputIsRefusedAndNothingSent) {
    if (GetParam().which == query::counter_cache) {
        EXPECT_EQ(snmp_get_counter_cache_params(test_handle, nullptr), -1);
    } else {
        // Size 0 is tried as well, because with a valid pointer an empty reply of size 0 succeeds;
        // null has to be refused before the size matters.
        EXPECT_EQ(snmp_get_mgmt_conf_last_change_time(test_handle, nullptr, 0), -1);
        EXPECT_EQ(snmp_get_mgmt_conf_last_change_time(test_handle, nullptr, 8), -1);
    }
    EXPECT_TRUE(mts_standin::calls().empty());
    EXPECT_EQ(printed(), "");
}

// The send succeeded, so the request's message exists and has to be dropped. No receive is made,
// so there is no reply to drop.
TEST_P(direct_query_shape, TokenZeroPrintsDropsTheRequestOnlyAndFails) {
    mts_standin::push_send({0, 0u, std::nullopt});
    const bytes before = storage();

    EXPECT_EQ(run(GetParam().which), -1);

    EXPECT_EQ(printed(), "unable to set token\n");
    EXPECT_THAT(sequence(), ElementsAre(fn::mts_send, fn::mts_rr_token_get, fn::mts_drop));
    EXPECT_THAT(dropped(), ElementsAre(only(fn::mts_send).message));
    EXPECT_TRUE(same_bytes(storage(), before));
}

// Only a negative send result is a failure. The 1 is not passed on: the query continues, drops
// both messages and returns 0.
TEST_P(direct_query_shape, PositiveSendResultCountsAsSent) {
    mts_standin::push_send({1, scripted_token, true});
    mts_standin::push_recv({0, GetParam().payload, std::nullopt, 0});
    EXPECT_EQ(run(GetParam().which), 0);
    EXPECT_EQ(mts_standin::drops().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Queries, direct_query_shape, ValuesIn(queries), snmpd_test::case_label{});

// The -5 and INT32_MIN tell a result that is passed on from a fixed -1.
const std::int32_t negative_results[] = {-1, -5, INT32_MIN};

class direct_query_failure : public direct_query_test,
                             public ::testing::WithParamInterface<std::tuple<query_case, std::int32_t>> {};

// After a failed send the query stops at once: no token is asked for and no message is dropped.
TEST_P(direct_query_failure, NegativeSendIsPassedOnNothingDropped) {
    const auto& [q, result] = GetParam();
    mts_standin::push_send({result, std::nullopt, std::nullopt});
    const bytes before = storage();

    EXPECT_EQ(run(q.which), result);

    EXPECT_THAT(sequence(), ElementsAre(fn::mts_send));
    EXPECT_TRUE(mts_standin::drops().empty());
    EXPECT_EQ(printed(), "");
    EXPECT_TRUE(same_bytes(storage(), before));
}

TEST_P(direct_query_failure, NegativeReceiveIsPassedOnRequestDropped) {
    const auto& [q, result] = GetParam();
    mts_standin::push_send({0, scripted_token, std::nullopt});
    // A full-size payload is queued along with the negative result, so a query that overlooked the
    // result would go on to copy it and change the storage.
    mts_standin::push_recv({result, q.payload, std::nullopt, 0});
    const bytes before = storage();

    EXPECT_EQ(run(q.which), result);

    EXPECT_THAT(sequence(), ElementsAre(fn::mts_send, fn::mts_rr_token_get, fn::mts_recv, fn::mts_drop));
    // A failed receive leaves only the request's message to drop.
    EXPECT_THAT(dropped(), ElementsAre(only(fn::mts_send).message));
    EXPECT_EQ(printed(), "");
    EXPECT_TRUE(same_bytes(storage(), before));
}

// Two queries times three results give six cases, named like CounterCache_Minus1.
INSTANTIATE_TEST_SUITE_P(Results, direct_query_failure, Combine(ValuesIn(queries), ValuesIn(negative_results)),
                         [](const auto& tc) {
                             return std::string(std::get<0>(tc.param).label) + "_" +
                                    result_label(std::get<1>(tc.param));
                         });

// ---- Payload sizes -------------------------------------------------------------

struct size_case {
    const char* label;
    query which;
    std::uint32_t size;                     // the change time's size argument
    std::optional<bytes> payload;           // nullopt: the reply has none
    std::optional<std::uint32_t> reported;  // payload size the transport reports instead
    std::int32_t returned;
    std::string printed;
};

// Only an exact size succeeds. A short payload fails silently for both queries, while a long one
// prints a line for the change time only. The comparison is unsigned although the print is signed:
// 0x80000000 counts as larger than 8 and prints as -2147483648, whereas a signed comparison would
// call it short and print nothing.
const size_case size_cases[] = {
    {"CounterCache15", query::counter_cache, 0, pattern(15), std::nullopt, -1, ""},
    {"CounterCache16", query::counter_cache, 0, pattern(16), std::nullopt, 0, ""},
    {"CounterCache17", query::counter_cache, 0, pattern(17), std::nullopt, -1, ""},
    {"CounterCacheEmpty", query::counter_cache, 0, bytes{}, std::nullopt, -1, ""},
    {"CounterCacheNoPayload", query::counter_cache, 0, std::nullopt, std::nullopt, -1, ""},
    {"CounterCacheHuge", query::counter_cache, 0, std::nullopt, 0x80000000u, -1, ""},
    {"ChangeTime7", query::change_time, 8, pattern(7), std::nullopt, -1, ""},
    {"ChangeTime8", query::change_time, 8, pattern(8), std::nullopt, 0, ""},
    {"ChangeTime9", query::change_time, 8, pattern(9), std::nullopt, -1,
     "snmp_get_mgmt_conf_last_change_time received big packet 9 expected size = 8\n"},
    {"ChangeTime20", query::change_time, 8, pattern(20), std::nullopt, -1,
     "snmp_get_mgmt_conf_last_change_time received big packet 20 expected size = 8\n"},
    {"ChangeTimeEmpty", query::change_time, 8, bytes{}, std::nullopt, -1, ""},
    {"ChangeTimeNoPayload", query::change_time, 8, std::nullopt, std::nullopt, -1, ""},
    // Both numbers are printed as signed decimals.
    {"ChangeTimeHuge", query::change_time, 8, std::nullopt, 0x80000000u, -1,
     "snmp_get_mgmt_conf_last_change_time received big packet -2147483648 expected size = 8\n"},
    {"ChangeTimeHugeSize", query::change_time, 0x80000000u, std::nullopt, 0xFFFFFFFFu, -1,
     "snmp_get_mgmt_conf_last_change_time received big packet -1 expected size = -2147483648\n"},
    {"ChangeTimeSize0Empty", query::change_time, 0, bytes{}, std::nullopt, 0, ""},
    {"ChangeTimeSize0NoPayload", query::change_time, 0, std::nullopt, std::nullopt, 0, ""},
    {"ChangeTimeSize0Payload1", query::change_time, 0, pattern(1), std::nullopt, -1,
     "snmp_get_mgmt_conf_last_change_time received big packet 1 expected size = 0\n"},
};

class direct_query_size : public direct_query_test, public ::testing::WithParamInterface<size_case> {};

TEST_P(direct_query_size, SizeTestPrintedLineAndDrops) {
    const auto& t = GetParam();
    mts_standin::push_send({0, scripted_token, std::nullopt});
    // When a reported size is given there is no payload behind it, so the size must be refused
    // before anything is copied.
    mts_standin::push_recv({0, t.payload, t.reported, 0});
    const bytes before = storage();

    EXPECT_EQ(run(t.which, t.size), t.returned);

    EXPECT_EQ(printed(), t.printed);
    // Both messages are dropped in each row, whether the size was accepted or not.
    EXPECT_THAT(dropped(), ElementsAre(only(fn::mts_send).message, only(fn::mts_recv).message));
    EXPECT_EQ(mts_standin::live_messages(), 0u);
    // A copy covers exactly the limit (its bytes are checked below); outside
    // it, and on every failure, nothing is written.
    const std::size_t limit = t.which == query::counter_cache ? 16 : t.size;
    bytes got = storage();
    bytes expected = before;
    // Zeroing the copied range in both vectors leaves only the surroundings to compare. With size
    // 0 nothing is zeroed, so the whole storage must be unchanged. The 0x80000000 limit never gets
    // here, because that row fails.
    if (t.returned == 0) {
        std::fill_n(got.begin() + guard + 1, limit, 0);
        std::fill_n(expected.begin() + guard + 1, limit, 0);
    }
    EXPECT_TRUE(same_bytes(got, expected));
}

INSTANTIATE_TEST_SUITE_P(Sizes, direct_query_size, ValuesIn(size_cases), snmpd_test::case_label{});

// ---- The copies --------------------------------------------------------------

struct counter_copy {
    const char* label;
    bytes payload;
    std::uint32_t values[4];
};

// Each group of four payload bytes is one big-endian number: 01 02 03 04 becomes 0x01020304. The
// HighBits row covers values with the top bit set, next to zero and 0x7FFFFFFE.
const counter_copy counter_copies[] = {
    {"OneToFour",
     {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04},
     {1, 2, 3, 4}},
    {"DistinctBytes",
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10},
     {0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10}},
    {"HighBits",
     {0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFE},
     {0xFFFFFFFF, 0x80000000, 0, 0x7FFFFFFE}},
};

class counter_copy_test : public direct_query_test, public ::testing::WithParamInterface<counter_copy> {};

TEST_P(counter_copy_test, ValuesArriveInHostOrderAtAnOddAddress) {
    mts_standin::push_send({0, scripted_token, std::nullopt});
    mts_standin::push_recv({0, GetParam().payload, std::nullopt, 0});
    // Starts from the storage as it was, so bytes that are not overwritten below must keep the
    // fill.
    bytes expected = storage();

    EXPECT_EQ(run(query::counter_cache), 0);

    // Value i lands at 9 + 4 * i, so the third one takes storage bytes 17 to 20, in this host's
    // order.
    for (std::size_t i = 0; i < 4; ++i) {
        const bytes host = host_bytes(GetParam().values[i]);
        std::copy(host.begin(), host.end(), expected.begin() + static_cast<std::ptrdiff_t>(guard + 1 + 4 * i));
    }
    EXPECT_TRUE(same_bytes(storage(), expected)) << "16 bytes written, nothing around them";
    std::uint32_t values[4];
    // Copied out byte by byte, since a direct 32-bit read from the odd address would be
    // misaligned.
    std::memcpy(values, out(), sizeof values);
    EXPECT_THAT(values, ElementsAreArray(GetParam().values));
}

INSTANTIATE_TEST_SUITE_P(Payloads, counter_copy_test, ValuesIn(counter_copies), snmpd_test::case_label{});

// Unlike the counters, these eight bytes are not converted. They are all different, so a reversal
// of the whole or of either half would show.
TEST_F(direct_query_test, ChangeTimeBytesArriveUnchanged) {
    const bytes payload{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    mts_standin::push_send({0, scripted_token, std::nullopt});
    mts_standin::push_recv({0, payload, std::nullopt, 0});
    bytes expected = storage();
    std::copy(payload.begin(), payload.end(), expected.begin() + guard + 1);

    EXPECT_EQ(run(query::change_time, 8), 0);
    EXPECT_TRUE(same_bytes(storage(), expected)) << "8 bytes in the daemon's order, nothing around them";
}

}  // namespace
