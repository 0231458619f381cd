// ASAP MIB load and unload, and the trap status query: the 848-byte daemon
// requests byte for byte, every transport argument, and what each transport
// result and reply buffer becomes.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "golden.hpp"

namespace {

using namespace snmpd_test;
using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it
using ::testing::Combine;
using ::testing::ValuesIn;

// ---- ASAP MIB load and unload ----------------------------------------------

struct mib_function {
    const char* label;
    int32_t (*call)(mts_handle, const char*);
    // Value expected in the request's op_kind argument. It is what tells load from unload, since
    // the record bytes are the same for both.
    std::uint32_t op_kind;
};
const mib_function mib_functions[] = {
    {"Load", snmp_load_asap_mib, 3},
    {"Unload", snmp_unload_asap_mib, 4},
};

struct name_case {
    const char* label;
    std::string name;
    std::string field;  // what the 32-byte name field holds, zeros after it
};
// The lengths stand on both sides of the 32-byte field: 31 leaves one zero, 32 fills it, and 33
// and 40 are cut after the 32nd character, "F".
const name_case mib_names[] = {
    {"Empty", "", ""},
    {"Short", "ATM-MIB", "ATM-MIB"},
    {"ThirtyOne", lettered(31), "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE"},
    {"ThirtyTwo", lettered(32), "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF"},
    {"ThirtyThree", lettered(33), "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF"},
    {"Forty", lettered(40), "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF"},
};

class mib_record_test : public quiet_test,
                        public ::testing::WithParamInterface<std::tuple<mib_function, name_case>> {};

TEST_P(mib_record_test, SendsOneWholeRecordWithEveryArgument) {
    const auto& [function, name] = GetParam();
    ASSERT_EQ(function.call(test_handle, name.name.c_str()), 0);

    ASSERT_EQ(mts_standin::calls().size(), 1u) << "one request, nothing else";
    const auto c = only_req_resp();
    const bytes expected = with_text(with(zeros(848), 0, {0x00, 0x00, 0x00, 0x2D}), 8, name.field);
    expect_exchange(
        c,
        {.opcode = 4858, .op_kind = function.op_kind, .empty_strings = true, .timeout = 20, .record = expected});
    ASSERT_EQ(c.payload.size(), 848u);
    EXPECT_EQ(c.payload[40], 0) << "a name of 32 characters or more is still followed by a NUL";
}

INSTANTIATE_TEST_SUITE_P(Names, mib_record_test, Combine(ValuesIn(mib_functions), ValuesIn(mib_names)),
                         [](const auto& tc) {
                             // Joins both labels, as in "LoadThirtyTwo", which keeps the generated
                             // test names unique across the two functions.
                             return std::string(std::get<0>(tc.param).label) + std::get<1>(tc.param).label;
                         });

class mib_function_test : public transport_test, public ::testing::WithParamInterface<mib_function> {};

// A null name is an error, while an empty string is a valid name and is sent.
TEST_P(mib_function_test, NullNameIsRefusedAndNothingSent) {
    EXPECT_EQ(GetParam().call(test_handle, nullptr), 0x40490001);
    EXPECT_TRUE(mts_standin::calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Functions, mib_function_test, ValuesIn(mib_functions), snmpd_test::case_label{});

// Holds both ends of the 32-bit range and the codes the library uses itself, so that any remapping
// or sign mix-up would show. 0x40490002, which the trap status query treats specially, gets no
// special treatment here.
const std::int32_t passed_results[] = {
    0, -1, -2, INT32_MIN, 1, 0x40490001, 0x40490002, 0x40490009, INT32_MAX,
};

class mib_result_test : public quiet_test,
                        public ::testing::WithParamInterface<std::tuple<mib_function, std::int32_t>> {};

TEST_P(mib_result_test, TransportResultIsReturnedUnchangedAfterOneAttempt) {
    const auto& [function, result] = GetParam();
    mts_standin::push_req_resp({result, std::nullopt});
    // If a result of -1 led to a retry, the caller would see this 0 in its place. For the row
    // whose result is 0 already, the call count below does that work.
    mts_standin::push_req_resp({0, std::nullopt});  // a second attempt would get this
    EXPECT_EQ(function.call(test_handle, "ATM-MIB"), result);
    EXPECT_EQ(mts_standin::calls().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Results, mib_result_test, Combine(ValuesIn(mib_functions), ValuesIn(passed_results)),
                         [](const auto& tc) {
                             return std::string(std::get<0>(tc.param).label) + "_" +
                                    result_label(std::get<1>(tc.param));
                         });

// ---- Trap status query --------------------------------------------------------

constexpr std::uint32_t untouched_status = 0xA5C3E1F7;

struct trap_name_case {
    const char* label;
    std::string group;
    std::string name;
    std::string group_field;  // the 64-byte field at 12
    std::string name_field;   // the 256-byte field at 76
};
// Unlike the MIB name, these fields keep their last byte for the NUL: 64 characters are cut to 63
// and 256 to 255, so the exact fit and the longer names give the same bytes.
const trap_name_case trap_names[] = {
    {"Empty", "", "", "", ""},
    {"Short", "linkTraps", "linkDown", "linkTraps", "linkDown"},
    {"AtTheirBounds", lettered(63), lettered(255), lettered(63), lettered(255)},
    {"OneOver", lettered(64), lettered(256), lettered(63), lettered(255)},
    {"FarOver", lettered(100), lettered(300), lettered(63), lettered(255)},
};

class trap_record_test : public quiet_test, public ::testing::WithParamInterface<trap_name_case> {};

TEST_P(trap_record_test, SendsOneWholeRecordWithEveryArgument) {
    const auto& t = GetParam();
    std::uint32_t status = untouched_status;
    ASSERT_EQ(snmp_get_trap_status(test_handle, t.group.c_str(), t.name.c_str(), &status), 0);

    ASSERT_EQ(mts_standin::calls().size(), 1u);
    const auto c = only_req_resp();
    bytes expected = with(zeros(848), 0, {0x00, 0x00, 0x00, 0x1D});
    expected = with_text(with_text(expected, 12, t.group_field), 76, t.name_field);
    // Null strings, although the opcode is 4858.
    expect_exchange(c,
                    {.opcode = 4858, .op_kind = 1, .timeout = 10, .slot = reply_slot::empty, .record = expected});
    ASSERT_EQ(c.payload.size(), 848u);
    EXPECT_EQ(c.payload[75], 0) << "the group field always ends in a NUL";
    EXPECT_EQ(c.payload[331], 0) << "the name field always ends in a NUL";
    EXPECT_EQ(status, untouched_status) << "no reply buffer came back";
}

INSTANTIATE_TEST_SUITE_P(Names, trap_record_test, ValuesIn(trap_names), snmpd_test::case_label{});

// One null at a time and then both, so that each argument's check is shown to work without help
// from the other.
struct null_names_case {
    const char* label;
    const char* group;
    const char* name;
};

class trap_null_test : public transport_test, public ::testing::WithParamInterface<null_names_case> {};

TEST_P(trap_null_test, IsRefusedNothingSentStatusUntouched) {
    std::uint32_t status = untouched_status;
    EXPECT_EQ(snmp_get_trap_status(test_handle, GetParam().group, GetParam().name, &status), 0x40490001);
    EXPECT_TRUE(mts_standin::calls().empty());
    // The refusal must leave the caller's variable alone, so a caller may not read a status after
    // an error.
    EXPECT_EQ(status, untouched_status);
}

INSTANTIATE_TEST_SUITE_P(NullNames, trap_null_test,
                         ValuesIn(std::vector<null_names_case>{
                             {"Group", nullptr, "linkDown"},
                             {"Name", "linkTraps", nullptr},
                             {"Both", nullptr, nullptr},
                         }),
                         snmpd_test::case_label{});

// A reply of `size` bytes, patterned everywhere (so that a read of the wrong
// offset shows), with the status word's four bytes at 844.
bytes trap_reply(std::initializer_list<unsigned char> status_bytes, std::size_t size = 848) {
    // The status word takes bytes 844 to 847, so size has to be at least 848. Shorter replies in
    // the tables below are built with pattern() or as plain bytes.
    return with(pattern(size), 844, status_bytes);
}

struct trap_outcome {
    const char* label;
    std::int32_t result;
    std::optional<bytes> reply;
    std::int32_t returned;
    std::optional<std::uint32_t> status;  // nullopt: the slot keeps its value
    bool library_frees = true;            // false: the buffer is left alone
};

// A status is stored only for result 0 with a long enough buffer. The bytes 12 34 56 78 must give
// 0x12345678 on any host, and the zero row shows that 0 is really written over the marker. In the
// 1000-byte reply the word is still at 844, not at the end. A short buffer turns success into
// 0x40490001, while a failed transport result is passed on as it is.
const trap_outcome trap_outcomes[] = {
    {"StatusOne", 0, trap_reply({0x00, 0x00, 0x00, 0x01}), 0, 1u},
    {"StatusTopByte", 0, trap_reply({0x01, 0x00, 0x00, 0x00}), 0, 1u << 24},
    {"StatusDistinctBytes", 0, trap_reply({0x12, 0x34, 0x56, 0x78}), 0, 0x12345678u},
    {"StatusAllOnes", 0, trap_reply({0xFF, 0xFF, 0xFF, 0xFF}), 0, 0xFFFFFFFFu},
    {"StatusZero", 0, trap_reply({0x00, 0x00, 0x00, 0x00}), 0, 0u},
    {"LongerReply", 0, trap_reply({0x00, 0x00, 0x00, 0x09}, 1000), 0, 9u},
    {"SuccessWithoutBuffer", 0, std::nullopt, 0, std::nullopt},
    {"NoResponseWithoutBuffer", 0x40490002, std::nullopt, 0x40490002, std::nullopt},
    {"NoResponseWithBuffer", 0x40490002, trap_reply({0x00, 0x00, 0x00, 0x01}), 0x40490002, std::nullopt, false},
    {"InvalidWithBuffer", 0x40490001, trap_reply({0x00, 0x00, 0x00, 0x01}), 0x40490001, std::nullopt},
    {"NotDeliveredWithBuffer", -1, trap_reply({0x00, 0x00, 0x00, 0x01}), -1, std::nullopt},
    {"NotDeliveredWithoutBuffer", -1, std::nullopt, -1, std::nullopt},
    {"NegativeWithBuffer", -7, trap_reply({0x00, 0x00, 0x00, 0x01}), -7, std::nullopt},
    {"MostNegativeWithBuffer", INT32_MIN, trap_reply({0x00, 0x00, 0x00, 0x01}), INT32_MIN, std::nullopt},
    {"PositiveWithBuffer", 5, trap_reply({0x00, 0x00, 0x00, 0x01}), 5, std::nullopt},
    {"PositiveWithoutBuffer", 5, std::nullopt, 5, std::nullopt},
    // A buffer too short to hold the status word is not read.
    {"ShortBufferOf4", 0, bytes{0x00, 0x00, 0x00, 0x01}, 0x40490001, std::nullopt},
    {"ShortBufferOf800", 0, pattern(800), 0x40490001, std::nullopt},
};

class trap_outcome_test : public quiet_test, public ::testing::WithParamInterface<trap_outcome> {};

TEST_P(trap_outcome_test, ResultStatusAndBuffer) {
    const auto& t = GetParam();
    mts_standin::push_req_resp({t.result, t.reply});
    // A retry would take this answer and store 2, which no row expects, and the call count below
    // would become 2 as well.
    mts_standin::push_req_resp({0, trap_reply({0x00, 0x00, 0x00, 0x02})});  // never asked for
    std::uint32_t status = untouched_status;

    EXPECT_EQ(snmp_get_trap_status(test_handle, "linkTraps", "linkDown", &status), t.returned);
    // A row without a status expects the marker value back, which proves that nothing was written
    // to the slot.
    EXPECT_EQ(status, t.status.value_or(untouched_status));
    const auto c = only_req_resp();
    EXPECT_EQ(mts_standin::calls().size(), 1u);
    EXPECT_EQ(c.reply_buffer != nullptr, t.reply.has_value());
    // With 0x40490002 the slot is not looked at. The stand-in was made to
    // hand a buffer back all the same: the library must not have released
    // it (a second release here would be reported by the sanitizers).
    if (!t.library_frees) std::free(c.reply_buffer);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, trap_outcome_test, ValuesIn(trap_outcomes), snmpd_test::case_label{});

using trap_status_test = transport_test;

// The closest miss: the status word needs 844 + 4 = 848 bytes and the reply has 847, so a length
// check that is off by one would let it through.
TEST_F(trap_status_test, ReplyOneByteShortOfTheStatusWordIsNotRead) {
    // The outcome depends on the size the allocator reports for the block. If 847 were rounded up
    // to 848 or more, the reply would count as long enough and the refusal expected below would
    // not come.
    if (!allocator_reports_requested_size(847)) {
        GTEST_SKIP() << "the allocator rounds 847 bytes up; AddressSanitizer and valgrind report it exactly";
    }
    mts_standin::push_req_resp({0, pattern(847)});
    std::uint32_t status = untouched_status;
    EXPECT_EQ(snmp_get_trap_status(test_handle, "linkTraps", "linkDown", &status), 0x40490001);
    EXPECT_EQ(status, untouched_status);
}

}  // namespace
