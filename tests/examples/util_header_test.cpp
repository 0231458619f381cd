// snmpd_client_util.h and the C++ helpers over it: the daemon's answer to an
// asynchronous request, read by token, with the reply dropped on every path
// that received one; and the wrappers added to snmpd_client.hpp.
#include "snmpd_client_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "mts_sim.hpp"
#include "mts_standin.hpp"
#include "snmpd_client.hpp"

namespace {

using mts_standin::fn;
using ::testing::ElementsAre;

constexpr mts_handle handle = 5;

// The one builder of the receive options (the library's direct queries use
// it too; direct_queries_test.cpp checks what they hand the transport):
// every word set, whatever the record held before.
TEST(util_recv_opts, are_the_librarys_own_words_with_the_token) {
    mts_recv_opts opts;
    std::memset(&opts, 0xEE, sizeof opts);
    snmp_util_recv_opts_for_token(&opts, 0xCAFE);
    EXPECT_THAT(opts.word, ElementsAre(1u, 0u, 5u, 0xCAFEu, 0u, 0u, 0u, 0u, 0u, 0u));
    EXPECT_THAT(snmpd::recv_opts_for_token(7).word, ElementsAre(1u, 0u, 5u, 7u, 0u, 0u, 0u, 0u, 0u, 0u));
}

// Against the simulated daemon: every kind of answer, and no message left.
class util_simulated : public ::testing::Test {
protected:
    void SetUp() override { mts_sim::reset(); }
    void TearDown() override {
        EXPECT_EQ(mts_standin::live_messages(), 0u);
        mts_standin::reset();
    }
};

TEST_F(util_simulated, await_reply_returns_the_daemons_status_for_each_family) {
    std::uint32_t token = 0;
    ASSERT_EQ(snmp_register_feature_async(handle, "f", &token), 0);
    EXPECT_EQ(snmp_util_await_reply(handle, token, SNMP_UTIL_FEATURE_REPLY), 0);
    ASSERT_EQ(snmp_register_feature_async(handle, "f", &token), 0);
    EXPECT_EQ(snmp_util_await_reply(handle, token, SNMP_UTIL_FEATURE_REPLY), MTS_SIM_EXISTS);
    ASSERT_EQ(snmp_deregister_proto_sap_map_async(handle, "f", "t", &token), 0);
    EXPECT_EQ(snmp_util_await_reply(handle, token, SNMP_UTIL_SAP_MAP_REPLY), MTS_SIM_NOT_FOUND);
    EXPECT_EQ(mts_standin::count(fn::mts_drop), mts_standin::count(fn::mts_recv) * 2);  // send + reply
}

TEST_F(util_simulated, await_reply_selects_its_own_reply_among_several) {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    ASSERT_EQ(snmp_register_feature_async(handle, "a", &first), 0);
    ASSERT_EQ(snmp_deregister_feature_async(handle, "nobody", &second), 0);
    EXPECT_EQ(snmpd::await_reply(handle, second, snmpd::reply_kind::feature),
              snmpd::to_status(MTS_SIM_NOT_FOUND));
    EXPECT_EQ(snmpd::await_reply(handle, first, snmpd::reply_kind::feature), snmpd::status::success);
}

TEST_F(util_simulated, a_missing_or_misshapen_reply) {
    std::uint32_t token = 0;
    // Lost: the receive's failure comes back and nothing is dropped for it.
    mts_sim::lose_next_replies(1);
    ASSERT_EQ(snmp_register_feature_async(handle, "f", &token), 0);
    const auto drops_before = mts_standin::drops().size();
    EXPECT_EQ(snmp_util_await_reply(handle, token, SNMP_UTIL_FEATURE_REPLY), MTS_SIM_RECV_TIMEOUT);
    EXPECT_EQ(mts_standin::drops().size(), drops_before);
    // Short: no status to read, and the reply is still dropped.
    mts_sim::resize_next_reply(-4);
    ASSERT_EQ(snmp_register_proto_sap_map_async(handle, "f", "t", 1, &token), 0);
    EXPECT_EQ(snmp_util_await_reply(handle, token, SNMP_UTIL_SAP_MAP_REPLY), SNMP_STATUS_NO_PAYLOAD);
}

TEST_F(util_simulated, map_confirmed_sees_the_refusal_that_the_synchronous_map_hides) {
    EXPECT_EQ(snmp_util_map_proto_instance_confirmed(handle, "f", "t", 40), 0);
    EXPECT_EQ(mts_sim::sap_maps(), (std::vector<mts_sim::sap_map>{{"f", "t", 40}}));
    EXPECT_EQ(snmp_register_proto_instance_sap_map(handle, "f", "t", 41), 0);  // by design
    EXPECT_EQ(snmp_util_map_proto_instance_confirmed(handle, "f", "t", 41), MTS_SIM_EXISTS);
    EXPECT_EQ(snmpd::map_proto_instance_confirmed(handle, "f", "u", 42), snmpd::status::success);
}

TEST_F(util_simulated, map_confirmed_passes_on_what_kept_the_request_from_the_daemon) {
    struct {
        const char* tag;
        std::int32_t sap_id;
        bool unreachable;
        std::int32_t expected;
    } const cases[] = {
        {nullptr, 40, false, SNMP_STATUS_INVALID_REGISTRATION},
        {"t", 0, false, SNMP_STATUS_INVALID_REGISTRATION},
        {"t", 40, true, SNMP_STATUS_NOT_DELIVERED},
    };
    for (const auto& c : cases) {
        mts_sim::reset();
        mts_sim::set_unreachable(c.unreachable);
        EXPECT_EQ(snmp_util_map_proto_instance_confirmed(handle, "f", c.tag, c.sap_id), c.expected);
        EXPECT_EQ(mts_standin::count(fn::mts_recv), 0u);
        EXPECT_EQ(mts_sim::handled_requests(), 0u);
    }
}

// Scripted: what the helper hands the transport.
TEST(util_scripted, await_reply_receives_by_token_on_the_callers_endpoint_and_drops_once) {
    mts_standin::reset();
    mts_standin::push_recv({0, mts_standin::bytes{0, 0, 0x12, 0xF2, 0, 0, 0, 9, 0x5D, 0, 0, 1}, std::nullopt, 9});
    EXPECT_EQ(snmp_util_await_reply(handle, 9, SNMP_UTIL_FEATURE_REPLY), 0x5D000001);
    const auto recvs = mts_standin::calls(fn::mts_recv);
    ASSERT_EQ(recvs.size(), 1u);
    EXPECT_EQ(recvs[0].handle, handle);
    EXPECT_THAT(recvs[0].opts.word, ElementsAre(1u, 0u, 5u, 9u, 0u, 0u, 0u, 0u, 0u, 0u));
    const auto drops = mts_standin::drops();
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].handle, handle);
    EXPECT_EQ(drops[0].msg, recvs[0].msg);
    EXPECT_EQ(mts_standin::live_messages(), 0u);
}

// The wrappers snmpd_client.hpp gained, each against the daemon's answer.
TEST_F(util_simulated, the_added_wrappers_reach_their_c_functions) {
    std::uint32_t token = 0;
    EXPECT_EQ(snmpd::force_deregister_feature_async(handle, "never-registered", token), snmpd::status::success);
    EXPECT_EQ(snmpd::await_reply(handle, token, snmpd::reply_kind::feature), snmpd::status::success);  // forced

    ASSERT_EQ(snmpd::register_feature(handle, "f"), snmpd::status::success);
    token = 0;
    EXPECT_EQ(snmpd::deregister_feature_routine(handle, "f", true, &token, false), snmpd::status::success);
    EXPECT_EQ(snmpd::await_reply(handle, token, snmpd::reply_kind::feature), snmpd::status::success);
    EXPECT_EQ(snmpd::deregister_feature_routine(handle, "f", false, nullptr, false),
              snmpd::to_status(MTS_SIM_NOT_FOUND));
    EXPECT_EQ(snmpd::deregister_feature_routine(handle, "f", false, nullptr, true), snmpd::status::success);

    const snmpd_lock_owner owner{{1, 2}};
    EXPECT_EQ(snmpd::conf_lock_unlock_req(handle, 1, owner), snmpd::status::success);
    EXPECT_EQ(mts_sim::lock_owner(), (mts_sim::owner{1, 2}));
    EXPECT_EQ(snmpd::conf_lock_unlock_req(handle, 0, owner), snmpd::status::success);
    EXPECT_EQ(mts_sim::lock_owner(), std::nullopt);
}

}  // namespace
