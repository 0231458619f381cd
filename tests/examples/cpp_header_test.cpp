// snmpd_client.hpp: names of the status codes, and the lock guard's
// exchanges seen in the scripted stand-in.
#include "snmpd_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "mts_standin.hpp"

namespace {

using mts_standin::fn;

TEST(status_names, every_library_code_has_its_c_name) {
    const std::pair<std::int32_t, const char*> codes[] = {
        {0, "SNMP_STATUS_SUCCESS"},
        {0x40490001, "SNMP_STATUS_INVALID_ARGUMENT"},
        {0x40490002, "SNMP_STATUS_NO_RESPONSE"},
        {0x40490004, "SNMP_STATUS_PASSWD_TOO_LONG"},
        {0x40490005, "SNMP_STATUS_PASSWD_TOO_SHORT"},
        {0x40490006, "SNMP_STATUS_NO_USER_NAME"},
        {0x40490009, "SNMP_STATUS_NOT_DELIVERED"},
        {0x4049001B, "SNMP_STATUS_NO_LOCK_OWNER"},
        {0x40490062, "SNMP_STATUS_INVALID_REGISTRATION"},
        {0x00490001, "SNMP_STATUS_NO_MEMORY"},
        {-1, "SNMP_STATUS_FAILED"},
        {3, "SNMP_STATUS_NO_PAYLOAD"},
    };
    for (const auto& [value, name] : codes) {
        ASSERT_NE(snmpd::name(snmpd::to_status(value)), nullptr) << value;
        EXPECT_STREQ(snmpd::name(snmpd::to_status(value)), name);
        EXPECT_EQ(snmpd::value(snmpd::to_status(value)), value);
    }
    EXPECT_EQ(snmpd::name(snmpd::to_status(5)), nullptr);  // a daemon's own value
    static_assert(snmpd::name(snmpd::status::not_delivered)[0] == 'S');
}

class lock_guard : public ::testing::Test {
protected:
    void SetUp() override { mts_standin::reset(); }
    static std::vector<std::uint32_t> lock_flags() {
        std::vector<std::uint32_t> flags;
        for (const auto& c : mts_standin::calls(fn::cmi_req_resp)) {
            EXPECT_EQ(c.opcode, 1830u);
            flags.push_back(c.payload.at(11));
        }
        return flags;
    }
    const snmpd_lock_owner owner{{0x01020304, 0x05060708}};
};

TEST_F(lock_guard, a_granted_lock_is_released_at_the_end_of_the_scope) {
    {
        snmpd::conf_lock_guard guard(7, owner);
        EXPECT_TRUE(guard.holds());
        EXPECT_EQ(guard.lock_status(), snmpd::status::success);
        EXPECT_THAT(lock_flags(), ::testing::ElementsAre(1u));
    }
    EXPECT_THAT(lock_flags(), ::testing::ElementsAre(1u, 0u));
    const auto unlock = mts_standin::calls(fn::cmi_req_resp).back();
    EXPECT_EQ(unlock.handle, 7);
    EXPECT_EQ(unlock.payload, (mts_standin::bytes{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}));
}

TEST_F(lock_guard, a_refused_or_undelivered_lock_is_not_released) {
    for (const std::int32_t result : {0x5D000003, -1}) {
        mts_standin::reset();
        mts_standin::push_req_resp({result, std::nullopt});
        {
            snmpd::conf_lock_guard guard(7, owner);
            EXPECT_FALSE(guard);
            EXPECT_NE(guard.lock_status(), snmpd::status::success);
        }
        EXPECT_THAT(lock_flags(), ::testing::ElementsAre(1u)) << result;
    }
}

TEST_F(lock_guard, release_unlocks_once_and_a_moved_guard_hands_the_lock_on) {
    snmpd::conf_lock_guard first(7, owner);
    snmpd::conf_lock_guard second(std::move(first));
    EXPECT_FALSE(first.holds());  // NOLINT(bugprone-use-after-move): moved-from state is defined
    EXPECT_TRUE(second.holds());
    mts_standin::push_req_resp({0x5D000004, std::nullopt});
    EXPECT_EQ(snmpd::value(second.release()), 0x5D000004);
    EXPECT_EQ(second.release(), snmpd::status::success);  // nothing held any more
    EXPECT_THAT(lock_flags(), ::testing::ElementsAre(1u, 0u));
}

}  // namespace
