// Heap behaviour of the services, seen through the allocation hooks: the
// role notice's failed allocation, its record released, and every reply
// buffer that the transport hands back released exactly once.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "alloc_hooks.hpp"
#include "golden.hpp"

namespace {

using namespace snmpd_test;
using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it
using ::testing::ValuesIn;

// Fixture for the tests that record heap traffic. A test sets up its data, calls start(), makes
// the library call, calls stop(), and only then reads the log, so that the test's own allocations
// stay out of it.
class alloc_test : public transport_test {
protected:
    // stop() comes first so that a body left early still ends recording before the base fixture
    // does its own teardown. The overflow check backs up every count taken in the body: a log that
    // had run over could miss an event.
    void TearDown() override {
        alloc_hooks::stop();
        EXPECT_FALSE(alloc_hooks::overflowed());
        transport_test::TearDown();
    }
};

// ---- Role notice ------------------------------------------------------------

struct role_name {
    const char* label;
    std::string name;
};

// The record sizes that follow are 3 + 9 = 12, 0 + 9 = 9 and 500 + 9 = 509 bytes. The empty name
// still gets a record, unlike a null one.
const role_name role_names[] = {
    {"Abc", "abc"},
    {"Empty", ""},
    {"Long", repeated(500, 'u')},
};

class role_alloc_test : public alloc_test, public ::testing::WithParamInterface<role_name> {};

TEST_P(role_alloc_test, NoMemoryForTheRecordReturnsNoMemoryAndSendsNothing) {
    const std::size_t record_size = GetParam().name.size() + 9;
    alloc_hooks::start();
    // The failure is armed by size, so record_size must match the library's request exactly: 12
    // bytes for "abc". Any other size would leave the failure undealt.
    alloc_hooks::fail_next_allocation(record_size);

    // This code differs from the 0x40490001 that a null name gets, so the two refusals can be told
    // apart.
    EXPECT_EQ(snmp_if_common_role_user_not_assigned(GetParam().name.c_str(), test_handle), 0x00490001);

    alloc_hooks::stop();
    // Without this check, a refusal for some other reason that returned the same code would pass
    // unnoticed.
    EXPECT_TRUE(alloc_hooks::failure_dealt()) << "the record of name length + 9 bytes was asked for";
    EXPECT_TRUE(mts_standin::calls().empty());
}

TEST_P(role_alloc_test, RecordOfExactlyItsSizeIsSentAndReleasedOnce) {
    const std::size_t record_size = GetParam().name.size() + 9;
    for (const std::int32_t result : {0, -1, -7, 0x40490002}) {
        mts_standin::reset();
        mts_standin::push_req_resp({result, std::nullopt});
        alloc_hooks::start();

        (void)snmp_if_common_role_user_not_assigned(GetParam().name.c_str(), test_handle);

        alloc_hooks::stop();
        const auto c = only_req_resp();
        const void* record = c.payload_address;
        const auto sized = alloc_hooks::allocations_of_size(record_size);
        EXPECT_NE(std::find(sized.begin(), sized.end(), record), sized.end())
            << "the sent record is a heap allocation of exactly " << record_size << " bytes; result " << result;
        EXPECT_EQ(alloc_hooks::releases_of(record), 1u) << "result " << result;
    }
}

INSTANTIATE_TEST_SUITE_P(Names, role_alloc_test, ValuesIn(role_names), snmpd_test::case_label{});

TEST_F(alloc_test, RoleNoticeWithNullNameAllocatesNothing) {
    alloc_hooks::start();
    EXPECT_EQ(snmp_if_common_role_user_not_assigned(nullptr, test_handle), 0x40490001);
    alloc_hooks::stop();
    // The log must hold no event at all, so the null check has to come before any heap use.
    EXPECT_TRUE(alloc_hooks::events().empty());
}

// ---- Reply buffers ------------------------------------------------------------

enum class service : std::uint8_t { trap_status, get_sys_info, set_sys_info, update_passwd };

struct reply_case {
    const char* label;
    service which;
    std::int32_t result;
    bytes reply;
    // Expected count of releases while recording. At 0 the buffer still belongs to the test, which
    // frees it.
    std::size_t releases;  // by the library
};

// A full 848-byte reply whose last four bytes, 844 to 847, hold the status word 1, most
// significant byte first.
bytes trap_reply() { return with(pattern(848), 844, {0x00, 0x00, 0x00, 0x01}); }

// Only the trap status query leaves a buffer alone on 0x40490002; set_sys_info with the same
// result still releases its buffer. Short replies and failed results are released like good ones.
const reply_case reply_cases[] = {
    {"TrapStatusSuccess", service::trap_status, 0, trap_reply(), 1},
    {"TrapStatusShort", service::trap_status, 0, pattern(4), 1},
    {"TrapStatusInvalid", service::trap_status, 0x40490001, trap_reply(), 1},
    {"TrapStatusNotDelivered", service::trap_status, -1, trap_reply(), 1},
    {"TrapStatusPositive", service::trap_status, 7, trap_reply(), 1},
    // With this result the slot is not looked at: a buffer is not released.
    {"TrapStatusNoResponse", service::trap_status, 0x40490002, trap_reply(), 0},
    {"GetSysInfoSuccess", service::get_sys_info, 0, pattern(1032), 1},
    {"GetSysInfoShort4", service::get_sys_info, 0, pattern(4), 1},
    {"GetSysInfoShort1000", service::get_sys_info, 0, pattern(1000), 1},
    {"GetSysInfoNotDelivered", service::get_sys_info, -1, pattern(1032), 1},
    {"GetSysInfoPositive", service::get_sys_info, 5, pattern(1032), 1},
    {"SetSysInfoSuccess", service::set_sys_info, 0, pattern(1032), 1},
    {"SetSysInfoNotDelivered", service::set_sys_info, -1, pattern(1032), 1},
    {"SetSysInfoNoResponse", service::set_sys_info, 0x40490002, pattern(8), 1},
    {"SetSysInfoPositive", service::set_sys_info, 5, pattern(1032), 1},
    {"UpdatePasswdSuccess", service::update_passwd, 0, pattern(64), 1},
    {"UpdatePasswdNotDelivered", service::update_passwd, -1, pattern(64), 1},
    {"UpdatePasswdPositive", service::update_passwd, 5, pattern(64), 1},
};

std::int32_t call_service(service which) {
    unsigned char record[1 + sizeof(snmp_sys_info)] = {};  // info_type 0, at an odd address
    auto* info = reinterpret_cast<snmp_sys_info*>(record + 1);
    std::uint32_t status = 0;
    switch (which) {
        case service::trap_status: return snmp_get_trap_status(test_handle, "linkTraps", "linkDown", &status);
        case service::get_sys_info: return snmp_get_sys_info(test_handle, info);
        case service::set_sys_info: return snmp_set_sys_info(test_handle, info);
        case service::update_passwd:
            return snmp_update_user_passwd(test_handle, "operator", "ABCDEFGH", "01234567");
    }
    return 0;
}

class reply_release_test : public alloc_test, public ::testing::WithParamInterface<reply_case> {};

TEST_P(reply_release_test, ReplyBufferIsReleasedAsOftenAsItShouldBe) {
    const auto& t = GetParam();
    mts_standin::push_req_resp({t.result, t.reply});
    alloc_hooks::start();

    (void)call_service(t.which);

    alloc_hooks::stop();
    const auto c = only_req_resp();
    // A null pointer here would make the release count below meaningless, so the test ends at
    // once.
    ASSERT_NE(c.reply_buffer, nullptr);
    const std::size_t releases = alloc_hooks::releases_of(c.reply_buffer);
    EXPECT_EQ(releases, t.releases);
    // Freed only when the library did not do so, since a second free would corrupt the heap.
    // Recording has stopped, and the count was taken before, so this release does not disturb the
    // check.
    if (releases == 0) std::free(c.reply_buffer);  // left to the caller of the transport
}

INSTANTIATE_TEST_SUITE_P(Replies, reply_release_test, ValuesIn(reply_cases), snmpd_test::case_label{});

// When no buffer is to be released (none came back, or the slot is not
// looked at), free is not called at all, not even with a null pointer.
struct no_release_case {
    const char* label;
    service which;
    std::int32_t result;
    std::optional<bytes> reply;
};

// Only the SlotNotLookedAt row hands a buffer back; in the others the reply slot stays empty.
const no_release_case no_release_cases[] = {
    {"TrapStatusSuccessNoBuffer", service::trap_status, 0, std::nullopt},
    {"TrapStatusNotDelivered", service::trap_status, -1, std::nullopt},
    {"TrapStatusPositive", service::trap_status, 7, std::nullopt},
    {"TrapStatusNoResponse", service::trap_status, 0x40490002, std::nullopt},
    {"TrapStatusNoResponseSlotNotLookedAt", service::trap_status, 0x40490002, trap_reply()},
    {"GetSysInfoSuccessNoBuffer", service::get_sys_info, 0, std::nullopt},
    {"GetSysInfoNotDelivered", service::get_sys_info, -1, std::nullopt},
    {"GetSysInfoPositive", service::get_sys_info, 5, std::nullopt},
    {"SetSysInfoSuccess", service::set_sys_info, 0, std::nullopt},
    {"SetSysInfoNotDelivered", service::set_sys_info, -1, std::nullopt},
    {"UpdatePasswdSuccess", service::update_passwd, 0, std::nullopt},
    {"UpdatePasswdNotDelivered", service::update_passwd, -1, std::nullopt},
};

class no_release_test : public alloc_test, public ::testing::WithParamInterface<no_release_case> {};

TEST_P(no_release_test, FreeIsNotCalled) {
    const auto& t = GetParam();
    mts_standin::push_req_resp({t.result, t.reply});
    alloc_hooks::start();

    (void)call_service(t.which);

    alloc_hooks::stop();
    // free(nullptr) is legal and has no visible effect, so only the hooks can show that it was
    // called.
    EXPECT_EQ(alloc_hooks::null_releases(), 0u);
    const auto c = only_req_resp();
    if (c.reply_buffer != nullptr) {
        EXPECT_EQ(alloc_hooks::releases_of(c.reply_buffer), 0u);
        std::free(c.reply_buffer);  // left to the caller of the transport
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, no_release_test, ValuesIn(no_release_cases), snmpd_test::case_label{});

// The hooks themselves: an armed failure hits only its size, and only once.
// The calls go through a volatile pointer so that the compiler keeps them
// (and the analyzer does not take them for malloc and free).
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): a function cannot be const
void* (*const volatile heap_alloc)(std::size_t) = std::malloc;
void (*const volatile heap_free)(void*) = std::free;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

TEST_F(alloc_test, ArmedFailureHitsOnlyTheNextAllocationOfItsSize) {
    alloc_hooks::start();
    alloc_hooks::fail_next_allocation(4321);
    // One byte less than the armed size must succeed, which shows that the match is exact and not
    // "at least this size".
    void* other = heap_alloc(4320);
    EXPECT_NE(other, nullptr);
    EXPECT_FALSE(alloc_hooks::failure_dealt());
    EXPECT_EQ(heap_alloc(4321), nullptr);
    EXPECT_TRUE(alloc_hooks::failure_dealt());
    void* again = heap_alloc(4321);
    EXPECT_NE(again, nullptr);
    // Both blocks were alive together, so their addresses differ and each release count below
    // belongs to one block only.
    heap_free(again);
    heap_free(other);
    alloc_hooks::stop();
    EXPECT_EQ(alloc_hooks::releases_of(again), 1u);
    EXPECT_EQ(alloc_hooks::releases_of(other), 1u);
    // Two requests for 4321 bytes were made but one is counted: the failed request is not logged
    // as an allocation.
    EXPECT_EQ(alloc_hooks::allocations_of_size(4321).size(), 1u);
}

}  // namespace
