// Password update and role notice: the checks in their order, the records
// byte for byte, the result mappings, and the password record wiped.
#include <pthread.h>
#include <sys/mman.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "golden.hpp"
#include "sanitizers.hpp"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#endif

namespace {

// Tells valgrind that [p, p + n) may be read; nothing without valgrind.
void mark_readable(const void* p, std::size_t n) {
#if __has_include(<valgrind/memcheck.h>)
    VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
    (void)p;
    (void)n;
#endif
}

using namespace snmpd_test;
using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it
using ::testing::ValuesIn;

// n characters '0'..'9' cycling: a second password that differs from a
// lettered() first one at every position.
std::string digits(std::size_t n) {
    std::string s(n, '0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('0' + i % 10);
    return s;
}

// ---- Password update: checks ------------------------------------------------

struct passwd_check {
    const char* label;
    std::optional<std::string> user_name;  // nullopt: null
    std::size_t passwd1;                   // lengths
    std::size_t passwd2;
    std::int32_t returned;
};

const passwd_check passwd_checks[] = {
    // The missing name is reported first, whatever the passwords hold.
    {"NullNameGoodPasswords", std::nullopt, 8, 8, 0x40490006},
    {"NullNameShortPasswords", std::nullopt, 7, 7, 0x40490006},
    {"NullNameLongPasswords", std::nullopt, 81, 81, 0x40490006},
    {"NullNameEmptyPasswords", std::nullopt, 0, 0, 0x40490006},
    {"First7", "operator", 7, 8, 0x40490005},
    {"First0", "operator", 0, 8, 0x40490005},
    {"First81", "operator", 81, 8, 0x40490004},
    {"First500", "operator", 500, 80, 0x40490004},
    {"Second7", "operator", 8, 7, 0x40490005},
    {"Second0", "operator", 80, 0, 0x40490005},
    {"Second81", "operator", 8, 81, 0x40490004},
    {"Second81AfterFirst80", "operator", 80, 81, 0x40490004},
    // The first password decides.
    {"First7Second100", "operator", 7, 100, 0x40490005},
    {"First81Second7", "operator", 81, 7, 0x40490004},
    {"First7Second0", "operator", 7, 0, 0x40490005},
    // A name longer than its field holds would be cut to another user's.
    {"Name32", lettered(32), 8, 8, 0x40490001},
    {"Name33", lettered(33), 80, 80, 0x40490001},
    {"Name300", lettered(300), 8, 8, 0x40490001},
    // The password tests come first, as for a null name.
    {"Name32First7", lettered(32), 7, 8, 0x40490005},
    {"Name32Second81", lettered(32), 8, 81, 0x40490004},
};

class passwd_check_test : public quiet_test, public ::testing::WithParamInterface<passwd_check> {};

TEST_P(passwd_check_test, IsAnsweredWithItsCodeAndNothingSent) {
    const auto& t = GetParam();
    const std::string p1 = lettered(t.passwd1);
    const std::string p2 = digits(t.passwd2);
    const char* name = t.user_name ? t.user_name->c_str() : nullptr;
    EXPECT_EQ(snmp_update_user_passwd(test_handle, name, p1.c_str(), p2.c_str()), t.returned);
    EXPECT_TRUE(mts_standin::calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Checks, passwd_check_test, ValuesIn(passwd_checks), snmpd_test::case_label{});

// ---- Password update: the sent record ---------------------------------------

struct passwd_record {
    const char* label;
    std::string user_name;
    std::string passwd1;
    std::string passwd2;
};

const passwd_record passwd_records[] = {
    {"Shortest", "admin", "ABCDEFGH", "01234567"},
    {"Longest", lettered(31), lettered(80), digits(80)},
    {"Mixed", "operator", lettered(80), digits(8)},
    {"MixedOther", "x", lettered(8), digits(80)},
    {"EmptyName", "", "s3cr3t-pw", "an0ther-pw"},
    {"Name31", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE", "ABCDEFGH", "01234567"},
};

class passwd_record_test : public quiet_test, public ::testing::WithParamInterface<passwd_record> {};

TEST_P(passwd_record_test, SendsTheWholeRecordWithEveryArgument) {
    const auto& t = GetParam();
    EXPECT_EQ(snmp_update_user_passwd(test_handle, t.user_name.c_str(), t.passwd1.c_str(), t.passwd2.c_str()), 0);

    ASSERT_EQ(mts_standin::calls().size(), 1u);
    // Each field: the string, its NUL, zeros; every other byte zero.
    const bytes expected =
        with_text(with_text(with_text(zeros(4832), 0, t.user_name), 32, t.passwd1), 113, t.passwd2);
    expect_exchange(only_req_resp(),
                    {.opcode = 1811, .op_kind = 3, .timeout = 4, .slot = reply_slot::empty, .record = expected});
}

INSTANTIATE_TEST_SUITE_P(Records, passwd_record_test, ValuesIn(passwd_records), snmpd_test::case_label{});

struct passwd_outcome {
    const char* label;
    std::int32_t result;
    std::optional<bytes> reply;
};

const passwd_outcome passwd_outcomes[] = {
    {"Success", 0, std::nullopt},
    {"SuccessWithBuffer", 0, pattern(64)},
    {"NotDelivered", -1, std::nullopt},
    {"NotDeliveredWithBuffer", -1, pattern(64)},
    {"NegativeWithBuffer", -7, pattern(4832)},
    {"NoResponse", 0x40490002, std::nullopt},
    {"InvalidWithBuffer", 0x40490001, pattern(4)},
    {"PositiveWithBuffer", 5, pattern(4)},
};

class passwd_outcome_test : public quiet_test, public ::testing::WithParamInterface<passwd_outcome> {};

TEST_P(passwd_outcome_test, ResultIsPassedThroughAfterOneExchange) {
    mts_standin::push_req_resp({GetParam().result, GetParam().reply});
    mts_standin::push_req_resp({0, std::nullopt});
    EXPECT_EQ(snmp_update_user_passwd(test_handle, "operator", "ABCDEFGH", "01234567"), GetParam().result);
    EXPECT_EQ(mts_standin::calls().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, passwd_outcome_test, ValuesIn(passwd_outcomes), snmpd_test::case_label{});

// ---- Password update: nothing of the passwords stays behind -------------------
//
// The record lives in the library's stack frame. The call runs on a thread
// whose stack this test provides, so that after the thread has ended the
// whole stack can be searched for the passwords.
//
// Only what the library leaves behind may count, so the test keeps out two
// things that write below the caller's frame on some machines and not on
// others. The dynamic linker's lazy resolver saves the vector registers,
// which may still hold password bytes from the copies, on the stack of the
// first call through each PLT entry (on x86-64 CPUs with XSAVEC): the
// library and the stand-in are linked with -z now, and this program runs
// with LD_BIND_NOW=1 (tests/services/CMakeLists.txt), so that the C and C++
// run-times are bound at load time too. And first-time paths (a thread's
// first allocation, anything bound late when the program is run by hand)
// are taken by a warm-up call on a stack of its own, before the measured
// call on a fresh one.

constexpr std::size_t wipe_stack_size = 1u << 20;

struct wipe_job {
    std::string passwd1, passwd2;
    std::int32_t result = 0;
};

void* run_update(void* arg) {
    auto* job = static_cast<wipe_job*>(arg);
    job->result = snmp_update_user_passwd(test_handle, "operator", job->passwd1.c_str(), job->passwd2.c_str());
    return nullptr;
}

// Runs the job on a thread with the given stack and waits for its end.
void run_on_stack(void* stack, wipe_job& job) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstack(&attr, stack, wipe_stack_size), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, run_update, &job), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
}

// Plain byte reads of memory that the sanitizer may still mark as a dead
// thread's stack.
__attribute__((no_sanitize("address"))) bool stack_holds(const unsigned char* mem, std::size_t n,
                                                         const std::string& needle) {
    const volatile unsigned char* p = mem;
    for (std::size_t i = 0; i + needle.size() <= n; ++i) {
        std::size_t k = 0;
        while (k < needle.size() && p[i + k] == static_cast<unsigned char>(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

class passwd_wipe_test : public transport_test, public ::testing::WithParamInterface<passwd_outcome> {};

TEST_P(passwd_wipe_test, PasswordsAreNotLeftOnTheCallersStack) {
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK;
    // cppcheck-suppress invalidFunctionArg ; an anonymous mapping takes fd -1
    void* mem = mmap(nullptr, 2 * wipe_stack_size, PROT_READ | PROT_WRITE, flags, -1, 0);
    // cppcheck-suppress memleak ; it returns only when nothing was mapped
    ASSERT_NE(mem, MAP_FAILED);
    auto* warm_up_stack = static_cast<unsigned char*>(mem);
    auto* stack = warm_up_stack + wipe_stack_size;

    // The warm-up takes the same path with other passwords.
    mts_standin::push_req_resp({GetParam().result, GetParam().reply});
    wipe_job warm_up{"Wu1-aB3dE5gH7jK9mN1p", "Wu2-zY8xW6vU4tS2rQ0o", 0};
    run_on_stack(warm_up_stack, warm_up);
    ASSERT_EQ(warm_up.result, GetParam().result);
    mts_standin::reset();

    mts_standin::push_req_resp({GetParam().result, GetParam().reply});
    wipe_job job{"Pw1-kq7ZxR2mVb9LtN4w", "Pw2-Hs8YcJ3uFe6DgQ1p", 0};
    run_on_stack(stack, job);

    EXPECT_EQ(job.result, GetParam().result);
    // The record was on that stack and held the passwords when it was sent.
    const auto c = only_req_resp();
    const auto* record = static_cast<const unsigned char*>(c.payload_address);
    const bool on_given_stack = record >= stack && record + 4832 <= stack + wipe_stack_size;
#if defined(SNMPD_TEST_ASAN)
    if (!on_given_stack) {
        // With detect_stack_use_after_return ASan keeps frames on a fake
        // stack of its own, freed when the thread ends.
        munmap(mem, 2 * wipe_stack_size);
        GTEST_SKIP() << "the frame lived on AddressSanitizer's fake stack";
    }
#endif
    EXPECT_TRUE(on_given_stack);
    ASSERT_EQ(c.payload.size(), 4832u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.payload.data()) + 32), job.passwd1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.payload.data()) + 113), job.passwd2);

    // valgrind holds a dead thread's stack unreadable; the search reads it.
    mark_readable(stack, wipe_stack_size);
    EXPECT_FALSE(stack_holds(stack, wipe_stack_size, job.passwd1));
    EXPECT_FALSE(stack_holds(stack, wipe_stack_size, job.passwd2));
    munmap(mem, 2 * wipe_stack_size);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, passwd_wipe_test,
                         ValuesIn(std::vector<passwd_outcome>{
                             {"Success", 0, std::nullopt},
                             {"NotDeliveredWithBuffer", -1, pattern(64)},
                             {"PositiveWithBuffer", 5, pattern(4832)},
                         }),
                         snmpd_test::case_label{});

// ---- Role notice ---------------------------------------------------------------

using role_notice_test = transport_test;

TEST_F(role_notice_test, NullNameIsRefusedAndNothingSent) {
    EXPECT_EQ(snmp_if_common_role_user_not_assigned(nullptr, test_handle), 0x40490001);
    EXPECT_TRUE(mts_standin::calls().empty());
}

struct role_record {
    const char* label;
    std::string user_name;
    bytes expected;
};

bytes concat(bytes head, const std::string& text, bytes tail) {
    head.insert(head.end(), text.begin(), text.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

const role_record role_records[] = {
    {"Abc", "abc", {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x61, 0x62, 0x63, 0x00}},
    {"Empty", "", {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"OneCharacter", "z", {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x7A, 0x00}},
    {"EightBitBytes",
     "\xC3\xA9t\xC3\xA9",
     {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0xC3, 0xA9, 0x74, 0xC3, 0xA9, 0x00}},
    {"Length300", repeated(300, 'u'),
     concat({0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x2C}, repeated(300, 'u'), {0x00})},
    {"Length70000", repeated(70000, 'u'),
     concat({0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x11, 0x70}, repeated(70000, 'u'), {0x00})},
};

class role_record_test : public quiet_test, public ::testing::WithParamInterface<role_record> {};

TEST_P(role_record_test, SendsTheRecordWithEveryArgument) {
    const auto& t = GetParam();
    EXPECT_EQ(snmp_if_common_role_user_not_assigned(t.user_name.c_str(), test_handle), 0);

    ASSERT_EQ(mts_standin::calls().size(), 1u);
    ASSERT_EQ(t.expected.size(), t.user_name.size() + 9);
    expect_exchange(only_req_resp(), {.opcode = 4851, .op_kind = 3, .timeout = 4, .record = t.expected});
}

INSTANTIATE_TEST_SUITE_P(Records, role_record_test, ValuesIn(role_records), snmpd_test::case_label{});

struct role_outcome {
    std::int32_t result;
    std::int32_t returned;
};

class role_outcome_test : public quiet_test, public ::testing::WithParamInterface<role_outcome> {};

TEST_P(role_outcome_test, NegativeResultsBecomeNotDeliveredOthersPassThrough) {
    mts_standin::push_req_resp({GetParam().result, std::nullopt});
    mts_standin::push_req_resp({0, std::nullopt});
    EXPECT_EQ(snmp_if_common_role_user_not_assigned("abc", test_handle), GetParam().returned);
    EXPECT_EQ(mts_standin::calls().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, role_outcome_test,
                         ValuesIn(std::vector<role_outcome>{
                             {0, 0},
                             {-1, 0x40490009},
                             {-2, 0x40490009},
                             {INT32_MIN, 0x40490009},
                             {1, 1},
                             {0x40490001, 0x40490001},
                             {0x40490002, 0x40490002},
                             {INT32_MAX, INT32_MAX},
                         }),
                         [](const auto& tc) { return result_label(tc.param.result); });

}  // namespace
