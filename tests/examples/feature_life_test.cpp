// The main job's walk, run in-process: what it prints and what the
// simulated daemon holds when it is done.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "feature_life.h"
#include "mts_sim.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class feature_life : public ::testing::Test {
protected:
    void SetUp() override { mts_sim::reset(); }
    void TearDown() override { mts_standin::reset(); }

    // The return value carries the captured text, so the run's own result leaves through the
    // reference.
    template <class F>
    static std::string printed(F run, int& result) {
        ::testing::internal::CaptureStdout();
        result = run();
        // An expectation rather than an assertion, so a failed flush still goes on to the line
        // that ends the capture.
        EXPECT_EQ(std::fflush(stdout), 0);
        return ::testing::internal::GetCapturedStdout();
    }
};

// A row of the table: call, status in hex, its name.
std::string row(const std::string& call, const std::string& hex, const std::string& name) {
    std::string r = "  " + call;
    // Pads or cuts to 53 columns: snmp_register_feature("demo-feature") has 37 characters, 39 with
    // the two leading spaces, so 14 spaces follow. A call longer than 51 characters would lose its
    // end here.
    r.resize(53, ' ');
    r += hex + "  " + name;
    return r;
}

TEST_F(feature_life, the_walk_runs_as_planned_and_leaves_the_daemon_as_it_found_it) {
    int unexpected = -1;
    const std::string out = printed(feature_life_walk, unexpected);
    EXPECT_EQ(unexpected, 0) << out;

    EXPECT_THAT(out,
                HasSubstr(row("snmp_register_feature(\"demo-feature\")", "0x00000000", "SNMP_STATUS_SUCCESS")));
    EXPECT_THAT(out,
                HasSubstr(row("snmp_register_feature(\"demo-feature\") again", "0x5d000001", "MTS_SIM_EXISTS")));
    // The second owner is refused while {0x101, 0xBEEF}, shown in the next expectation, holds the
    // lock.
    EXPECT_THAT(out, HasSubstr(row("snmpd_conf_lock({0x202, 0xCAFE})", "0x5d000003", "MTS_SIM_BUSY")));
    EXPECT_THAT(out, HasSubstr("lock: held by {0x00000101, 0x0000beef}"));
    EXPECT_THAT(out, HasSubstr("read back: type 1, \"sysContact: noc@example.net\""));
    EXPECT_THAT(out, HasSubstr("counter cache: 60, 300, 1000, 5"));
    EXPECT_THAT(out, HasSubstr("change time: 00 00 00 00 69 55 b9 00"));
    EXPECT_THAT(out, HasSubstr("trap status read: 1"));
    EXPECT_THAT(out, HasSubstr("every call returned what the walk expects"));
    // Nothing of a password is printed.
    EXPECT_THAT(out, Not(HasSubstr("secret")));

    // What the daemon holds afterwards: the feature left, the records stay.
    EXPECT_THAT(mts_sim::features(), IsEmpty());
    EXPECT_THAT(mts_sim::sap_maps(), IsEmpty());
    EXPECT_THAT(mts_sim::mibs(), IsEmpty());
    EXPECT_FALSE(mts_sim::lock_owner().has_value());
    const auto info = mts_sim::sys_info(1);
    // Has to stop the test on failure, because the next line dereferences the optional.
    ASSERT_TRUE(info.has_value());
    // The text starts four bytes into the record and is read up to its terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->data() + 4)), "sysContact: noc@example.net");
    EXPECT_EQ(mts_sim::password_updates(), (std::map<std::string, std::uint32_t>{{"operator", 1}}));
    EXPECT_THAT(mts_sim::users_without_role(), ElementsAre("guest"));
    // A total since SetUp, so adding or removing a request in the walk changes this number.
    EXPECT_EQ(mts_sim::handled_requests(), 22u);
    EXPECT_EQ(mts_sim::undelivered_requests(), 0u);
    EXPECT_EQ(mts_sim::queued_replies(FEATURE_LIFE_HANDLE), 0u);
    EXPECT_EQ(mts_standin::live_messages(), 0u);  // every message record was dropped

    // No password reached the stand-in's log either.
    for (const auto& c : mts_standin::calls()) {
        // Built from the whole byte range, so a zero byte inside a payload does not end the search
        // early.
        const std::string payload(c.payload.begin(), c.payload.end());
        EXPECT_THAT(payload, Not(HasSubstr("secret"))) << mts_standin::name(c.function);
    }
}

TEST_F(feature_life, the_fault_side_shows_the_attempts_the_error_lines_and_the_results) {
    int unexpected = -1;
    const std::string out = printed(feature_life_faults, unexpected);
    EXPECT_EQ(unexpected, 0) << out;

    // One literal for both lines, which pins their order and that nothing is printed between them.
    EXPECT_THAT(out, HasSubstr("snmp_register_feature(): WARNING: Failed to send heart-beat for demo-feature\n"
                               "ERROR:snmp_register_feature, feature demo-feature failed to register\n"));
    EXPECT_THAT(out,
                HasSubstr(row("snmp_register_feature(\"demo-feature\")", "0xffffffff", "SNMP_STATUS_FAILED") +
                          "             attempts: 3, none delivered; features: 0\n"));
    EXPECT_THAT(out, HasSubstr("ERROR:snmp_register_proto_instance_sap_map, feature demo-feature with tag "
                               "ospf-1 failed to register\n"));
    EXPECT_THAT(out, HasSubstr(row("snmp_register_proto_instance_sap_map(ospf-1, 42)", "0x40490009",
                                   "SNMP_STATUS_NOT_DELIVERED")));
    EXPECT_THAT(out,
                HasSubstr(row("snmpd_conf_lock({0x101, 0xBEEF})", "0x40490009", "SNMP_STATUS_NOT_DELIVERED")));
    EXPECT_THAT(out, HasSubstr("delivered at attempt 3; features: 1"));
    EXPECT_THAT(out, HasSubstr(row("snmp_get_counter_cache_params", "0xffffff92", "MTS_SIM_RECV_TIMEOUT")));
    EXPECT_THAT(out, HasSubstr("snmp_get_mgmt_conf_last_change_time received big packet 12 expected size = 8\n"));
    EXPECT_THAT(
        out, HasSubstr(row("snmp_register_feature_async_parse_reply", "0x00000003", "SNMP_STATUS_NO_PAYLOAD")));

    EXPECT_THAT(mts_sim::features(), IsEmpty());
    EXPECT_EQ(mts_sim::handled_requests(), 5u);
    EXPECT_EQ(mts_sim::undelivered_requests(), 11u);
    // Fits two registrations of three attempts each, the one that never gets through and the one
    // delivered at attempt 3, with one heart-beat per attempt.
    EXPECT_EQ(mts_sim::heartbeats(), 6u);
    EXPECT_EQ(mts_standin::live_messages(), 0u);
}

}  // namespace
