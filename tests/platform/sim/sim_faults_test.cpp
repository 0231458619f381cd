// The simulated daemon's fault knobs, seen through the library.
#include <arpa/inet.h>

#include <cstring>

#include "sim_fixture.hpp"

namespace snmpd_test {
namespace {

using mts_standin::fn;
using ::testing::Each;
using ::testing::ElementsAre;

using faults = sim_test;

TEST_F(faults, undelivered_requests_are_retried_by_the_registration) {
    mts_sim::fail_next_requests(2);
    // The knob drops two requests, so the third attempt is the first to be handled: 3 sends, 1
    // handled, 2 undelivered. A heart-beat goes with each attempt, and the knob does not touch it,
    // so the daemon receives all 3.
    EXPECT_EQ(snmp_register_feature(sim_handle, "alpha"), 0);
    EXPECT_EQ(mts_standin::count(fn::cmi_req_resp), 3u);
    EXPECT_EQ(mts_standin::count(fn::sysmgr_heartbeat), 3u);
    EXPECT_EQ(mts_sim::handled_requests(), 1u);
    EXPECT_EQ(mts_sim::undelivered_requests(), 2u);
    EXPECT_EQ(mts_sim::heartbeats(), 3u);
    EXPECT_THAT(mts_sim::features(), ElementsAre("alpha"));
}

TEST_F(faults, an_unreachable_daemon_sees_nothing) {
    mts_sim::set_unreachable(true);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(snmp_register_feature(sim_handle, "alpha"), -1);
    // The whole output is compared, so the message must come out once after the last attempt, not
    // once per attempt.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ERROR:snmp_register_feature, feature alpha failed to register");
    // 77 is a marker value. A request that is not delivered must leave the caller's token as it
    // was, since no reply will ever carry a new one.
    std::uint32_t token = 77;
    EXPECT_EQ(snmp_register_feature_async(sim_handle, "alpha", &token), SNMP_STATUS_NOT_DELIVERED);
    EXPECT_EQ(token, 77u);
    const snmpd_lock_owner owner{{1, 2}};
    EXPECT_EQ(snmpd_conf_lock(sim_handle, &owner), SNMP_STATUS_NOT_DELIVERED);
    snmp_counter_cache_params params{};
    EXPECT_EQ(snmp_get_counter_cache_params(sim_handle, &params), -1);
    EXPECT_EQ(mts_sim::handled_requests(), 0u);
    // The registration gives up after three attempts, while the asynchronous registration, the
    // lock and the query send one request each: 3 + 1 + 1 + 1 = 6.
    EXPECT_EQ(mts_sim::undelivered_requests(), 6u);
    EXPECT_TRUE(mts_sim::features().empty());
    EXPECT_EQ(mts_standin::live_messages(), 0u);

    mts_sim::set_unreachable(false);
    EXPECT_EQ(snmp_register_feature(sim_handle, "alpha"), 0);
}

TEST_F(faults, failing_heart_beats_warn_and_change_nothing_else) {
    // The single failure is used up by alpha. Registering beta must print nothing, which the exact
    // comparison of the output checks along with alpha's warning.
    mts_sim::fail_next_heartbeats(1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(snmp_register_feature(sim_handle, "alpha"), 0);
    EXPECT_EQ(snmp_register_feature(sim_handle, "beta"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "snmp_register_feature(): WARNING: Failed to send heart-beat for alpha\n");
}

TEST_F(faults, a_lost_reply_never_arrives) {
    mts_sim::lose_next_replies(1);
    std::uint32_t token = 0;
    // Sending succeeds because the request was delivered. The loss shows only when the reply is
    // awaited, as the receive result -110.
    ASSERT_EQ(snmp_register_feature_async(sim_handle, "alpha", &token), 0);
    EXPECT_EQ(feature_reply(token), "recv:-110");
    EXPECT_THAT(mts_sim::features(), ElementsAre("alpha"));  // handled all the same

    mts_sim::lose_next_replies(1);
    snmp_counter_cache_params params{};
    EXPECT_EQ(snmp_get_counter_cache_params(sim_handle, &params), MTS_SIM_RECV_TIMEOUT);
    // The request record was dropped; no reply record was filled.
    EXPECT_EQ(mts_standin::live_messages(), 0u);
    // The count of one was used up by the query before, so this reply arrives.
    EXPECT_EQ(snmp_get_counter_cache_params(sim_handle, &params), 0);
}

TEST_F(faults, a_short_or_oversized_direct_query_reply_is_refused) {
    snmp_counter_cache_params params;
    std::memset(&params, 0xAA, sizeof params);
    // The query's reply is 16 bytes, so these give 15, 17 and 0 bytes. The size has to match
    // exactly: a longer reply is refused as well, not cut to fit.
    for (const std::int32_t delta : {-1, 1, -16}) {
        mts_sim::resize_next_reply(delta);
        EXPECT_EQ(snmp_get_counter_cache_params(sim_handle, &params), -1) << delta;
    }
    // A refused reply must not be copied even in part, so the 0xAA fill has to survive all three
    // tries.
    EXPECT_THAT(params.value, Each(0xAAAAAAAAu));

    unsigned char when[8];
    std::memset(when, 0xAA, sizeof when);
    // The 8-byte time grows to 12 bytes, which would overrun the caller's buffer if it were
    // copied. The message names both sizes.
    mts_sim::resize_next_reply(4);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(snmp_get_mgmt_conf_last_change_time(sim_handle, when, sizeof when), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "snmp_get_mgmt_conf_last_change_time received big packet 12 expected size = 8\n");
    EXPECT_THAT(when, Each(0xAA));
    EXPECT_EQ(snmp_get_mgmt_conf_last_change_time(sim_handle, when, sizeof when), 0);  // once only
}

TEST_F(faults, a_short_asynchronous_reply_reads_as_no_payload) {
    std::uint32_t token = 0;
    // One byte short is enough for the parser to return 3 and give no status, which feature_reply
    // reports as "parser:3" rather than as a status name.
    mts_sim::resize_next_reply(-1);
    ASSERT_EQ(snmp_register_feature_async(sim_handle, "alpha", &token), 0);
    EXPECT_EQ(feature_reply(token), "parser:3");
    mts_sim::resize_next_reply(20);
    ASSERT_EQ(snmp_register_proto_sap_map_async(sim_handle, "f", "t", 1, &token), 0);
    EXPECT_EQ(sap_map_reply(token), "SNMP_STATUS_SUCCESS");  // the status still stands at offset 8
}

TEST_F(faults, a_short_reply_buffer_is_refused_by_the_reader) {
    mts_sim::set_trap_status("g", "n", 5);
    std::uint32_t status = 0xAAAAAAAA;
    // The 848-byte reply buffer shrinks to 748. The reader refuses it and leaves the 0xAAAAAAAA
    // marker in status.
    mts_sim::resize_next_reply(-100);
    EXPECT_EQ(snmp_get_trap_status(sim_handle, "g", "n", &status), SNMP_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(status, 0xAAAAAAAAu);

    snmp_sys_info info{};
    info.info_type = 0;
    ASSERT_EQ(snmp_set_sys_info(sim_handle, &info), 0);
    snmp_sys_info back;
    std::memset(&back, 0xAA, sizeof back);
    // The request reads info_type, so it gets a real value after the fill. The copy is taken after
    // that, so the comparison covers the whole struct as it stood before the call.
    back.info_type = htonl(0);
    const snmp_sys_info before = back;
    mts_sim::resize_next_reply(-1000);
    EXPECT_EQ(snmp_get_sys_info(sim_handle, &back), SNMP_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(std::memcmp(&back, &before, sizeof back), 0);
}

}  // namespace
}  // namespace snmpd_test
