// snmpd_client.hpp: the lock guard's exchanges seen in the scripted
// stand-in (the status names: status_header_test.cpp).
#include "snmpd_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "mts_standin.hpp"

namespace {

using mts_standin::fn;

const snmpd_lock_owner owner{{0x01020304, 0x05060708}};

class lock_guard : public ::testing::Test {
protected:
    // The log and the scripted replies are shared by all tests, so each must start empty.
    void SetUp() override { mts_standin::reset(); }
    static std::vector<std::uint32_t> lock_flags() {
        std::vector<std::uint32_t> flags;
        for (const auto& c : mts_standin::calls(fn::cmi_req_resp)) {
            EXPECT_EQ(c.opcode, 1830u);
            // Byte 11 is the low byte of the last word in a 12-byte payload; at() throws if the
            // payload is shorter.
            flags.push_back(c.payload.at(11));
        }
        return flags;
    }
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
    // The owner's words go out high byte first, so 0x01020304 becomes 1, 2, 3, 4.
    EXPECT_EQ(unlock.payload, (mts_standin::bytes{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}));
}

TEST_F(lock_guard, a_refused_or_undelivered_lock_is_not_released) {
    for (const std::int32_t result : {0x5D000003, -1}) {
        // Clears the first round's request, which would otherwise add a second flag.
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
    EXPECT_FALSE(first.holds());  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move): moved-from
                                  // state is defined
    EXPECT_TRUE(second.holds());
    // The refusal is returned to the caller, yet the guard gives the lock up and does not try
    // again.
    mts_standin::push_req_resp({0x5D000004, std::nullopt});
    EXPECT_EQ(snmpd::value(second.release()), 0x5D000004);
    EXPECT_EQ(second.release(), snmpd::status::success);  // nothing held any more
    EXPECT_THAT(lock_flags(), ::testing::ElementsAre(1u, 0u));
}

}  // namespace
