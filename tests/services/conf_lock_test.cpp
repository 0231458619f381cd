// The configuration lock: the 12-byte all-big-endian record, the time-out
// that follows the lock flag, and the result mapping.
#include <optional>
#include <string>
#include <vector>

#include "golden.hpp"

namespace {

using namespace snmpd_test;
using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it
using ::testing::Combine;
using ::testing::ValuesIn;

// Every byte distinct, so that a swapped word or byte shows.
constexpr snmpd_lock_owner owner{{0x11223344u, 0x55667788u}};

// Selects which of the three library calls invoke makes, so that one table and one test body can
// cover lock, unlock and the general request.
enum class entry : std::uint8_t { lock, unlock, request };

struct lock_function {
    const char* label;
    entry which;
    std::uint32_t lock;  // for the general request
};

// Only the request case passes f.lock on; for lock and unlock the library itself supplies the
// value, so their rows hold 0 there. The owner pointer goes through untouched, null included.
std::int32_t invoke(const lock_function& f, const snmpd_lock_owner* lock_owner) {
    switch (f.which) {
        case entry::lock: return snmpd_conf_lock(test_handle, lock_owner);
        case entry::unlock: return snmpd_conf_unlock(test_handle, lock_owner);
        case entry::request: return snmpd_conf_lock_unlock_req(test_handle, f.lock, lock_owner);
    }
    // Reached only if which holds none of the enumerators, which no table row does.
    return 0;
}

// One call and what must go out for it. The eight owner bytes are the same in each row, so the
// test adds them.
struct lock_record {
    const char* label;
    lock_function function;
    bytes lock_bytes;  // offsets 8..11
    std::uint32_t timeout;
};

// The time-out is 25 only where the lock word is exactly 1, however it was asked for; 0, 2 and all
// ones get 2. Bytes are literal, so 0x0A0B0C0D must leave as 0A 0B 0C 0D on any host.
const lock_record lock_records[] = {
    {"Lock", {"Lock", entry::lock, 0}, {0x00, 0x00, 0x00, 0x01}, 25},
    {"Unlock", {"Unlock", entry::unlock, 0}, {0x00, 0x00, 0x00, 0x00}, 2},
    {"Request1", {"Request", entry::request, 1}, {0x00, 0x00, 0x00, 0x01}, 25},
    {"Request0", {"Request", entry::request, 0}, {0x00, 0x00, 0x00, 0x00}, 2},
    {"Request2", {"Request", entry::request, 2}, {0x00, 0x00, 0x00, 0x02}, 2},
    {"RequestAllOnes", {"Request", entry::request, 0xFFFFFFFF}, {0xFF, 0xFF, 0xFF, 0xFF}, 2},
    // 1 with its bytes reversed is not 1: time-out 2.
    {"RequestOneReversed", {"Request", entry::request, 0x01000000}, {0x01, 0x00, 0x00, 0x00}, 2},
    {"RequestDistinctBytes", {"Request", entry::request, 0x0A0B0C0D}, {0x0A, 0x0B, 0x0C, 0x0D}, 2},
};

class lock_record_test : public quiet_test, public ::testing::WithParamInterface<lock_record> {};

TEST_P(lock_record_test, SendsTheRecordWithEveryArgument) {
    const auto& t = GetParam();
    // A copy at its own address, compared with the original at the end: a conversion to big-endian
    // done in the caller's own words would show there.
    const snmpd_lock_owner caller = owner;
    EXPECT_EQ(invoke(t.function, &caller), 0);

    ASSERT_EQ(mts_standin::calls().size(), 1u) << "one attempt, nothing else";
    // The owner words 0x11223344 and 0x55667788 fill offsets 0 to 7, high byte first; the lock
    // word follows.
    bytes expected{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    expected.insert(expected.end(), t.lock_bytes.begin(), t.lock_bytes.end());
    expect_exchange(only_req_resp(), {.opcode = 1830, .op_kind = 3, .timeout = t.timeout, .record = expected});
    EXPECT_EQ(caller.word[0], owner.word[0]);
    EXPECT_EQ(caller.word[1], owner.word[1]);
}

INSTANTIATE_TEST_SUITE_P(Records, lock_record_test, ValuesIn(lock_records), snmpd_test::case_label{});

const lock_function lock_functions[] = {
    {"Lock", entry::lock, 0},
    {"Unlock", entry::unlock, 0},
    {"Request", entry::request, 1},
};

// Built on transport_test, not quiet_test, so printed output is not checked here.
class lock_function_test : public transport_test, public ::testing::WithParamInterface<lock_function> {};

TEST_P(lock_function_test, NullOwnerIsRefusedAndNothingSent) {
    EXPECT_EQ(invoke(GetParam(), nullptr), 0x4049001B);
    EXPECT_TRUE(mts_standin::calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Functions, lock_function_test, ValuesIn(lock_functions), snmpd_test::case_label{});

struct lock_outcome {
    std::int32_t result;
    std::int32_t returned;
};

// A negative result must not read as a lock taken (or released): it
// becomes the library's code for a request not delivered.
const lock_outcome lock_outcomes[] = {
    {-1, 0x40490009}, {-2, 0x40490009},         {INT32_MIN, 0x40490009},  {0, 0},
    {1, 1},           {0x40490001, 0x40490001}, {0x40490002, 0x40490002}, {INT32_MAX, INT32_MAX},
};

// Three functions times eight outcomes give 24 cases, so each entry point is held to the same
// mapping.
class lock_outcome_test : public quiet_test,
                          public ::testing::WithParamInterface<std::tuple<lock_function, lock_outcome>> {};

TEST_P(lock_outcome_test, ResultMapping) {
    const auto& [function, outcome] = GetParam();
    mts_standin::push_req_resp({outcome.result, std::nullopt});
    mts_standin::push_req_resp({0, std::nullopt});  // a second attempt would get this
    // For a result of -1, a retry would take the queued 0 and return it instead of 0x40490009. In
    // the row that expects 0, only the call count below would show a retry.
    EXPECT_EQ(invoke(function, &owner), outcome.returned);
    EXPECT_EQ(mts_standin::calls().size(), 1u);
}

// The parameter is a tuple, so the name joins both halves, as in Lock_Minus1 or Request_x40490002;
// names must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Outcomes, lock_outcome_test, Combine(ValuesIn(lock_functions), ValuesIn(lock_outcomes)),
                         [](const auto& tc) {
                             return std::string(std::get<0>(tc.param).label) + "_" +
                                    result_label(std::get<1>(tc.param).result);
                         });

}  // namespace
