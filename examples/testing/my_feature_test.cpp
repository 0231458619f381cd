// Tests of my_feature against the transport stand-in: scripted mode checks
// what reached the transport, simulated mode what the daemon ends up holding.
// C++17 or later.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mts_sim.hpp"
#include "mts_standin.hpp"
#include "mts_standin_gtest.hpp"  // failures show the stand-in's values by field

extern "C" {
#include "my_feature.h"
}

namespace {

using mts_standin::fn;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr mts_handle handle = 9;

// What the library prints on standard output while call() runs. Flush
// first, so that nothing this program printed earlier joins the capture (the
// capture flushes again when it ends); compare whole texts, not lines: the
// library's ERROR lines end without a newline.
template <class Call>
std::string printed_by(Call call) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    call();
    return ::testing::internal::GetCapturedStdout();
}

// Scripted mode: every answer comes from the test's script.
class my_feature_scripted : public ::testing::Test {
protected:
    void SetUp() override { mts_standin::reset(); }
};

TEST_F(my_feature_scripted, sends_the_registration_then_the_map) {
    ASSERT_EQ(my_feature_start(handle), 0);
    const auto sent = mts_standin::calls(fn::cmi_req_resp);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].opcode, 4852u);  // feature registration
    EXPECT_EQ(sent[1].opcode, 4858u);  // daemon request
    EXPECT_THAT(std::vector<unsigned char>(sent[1].payload.begin() + 74, sent[1].payload.begin() + 78),
                ElementsAre(0, 0, 0, MY_FEATURE_SAP));  // sap_id, big-endian
}

TEST_F(my_feature_scripted, gives_up_when_the_daemon_cannot_be_reached) {
    for (int i = 0; i < 3; ++i) mts_standin::push_req_resp({-1, std::nullopt});
    const std::string printed = printed_by([] { EXPECT_EQ(my_feature_start(handle), -1); });
    EXPECT_EQ(printed, "ERROR:snmp_register_feature, feature my-feature failed to register");
    EXPECT_EQ(mts_standin::count(fn::cmi_req_resp), 3u);  // no map was tried
}

// Simulated mode: a daemon that keeps state answers.
class my_feature_simulated : public ::testing::Test {
protected:
    void SetUp() override { mts_sim::reset(); }
    void TearDown() override { mts_standin::reset(); }
};

TEST_F(my_feature_simulated, leaves_the_daemon_holding_its_registration_and_map) {
    ASSERT_EQ(my_feature_start(handle), 0);
    EXPECT_THAT(mts_sim::features(), ElementsAre(MY_FEATURE_NAME));
    EXPECT_THAT(mts_sim::sap_maps(),
                ElementsAre(mts_sim::sap_map{MY_FEATURE_NAME, MY_FEATURE_TAG, MY_FEATURE_SAP}));
    EXPECT_EQ(my_feature_stop(handle), 0);
    EXPECT_THAT(mts_sim::features(), IsEmpty());
    EXPECT_THAT(mts_sim::sap_maps(), IsEmpty());
}

TEST_F(my_feature_simulated, a_second_start_is_refused_by_the_daemon) {
    ASSERT_EQ(my_feature_start(handle), 0);
    EXPECT_EQ(my_feature_start(handle), MTS_SIM_EXISTS);
}

TEST_F(my_feature_simulated, comes_up_when_the_daemon_answers_at_the_third_attempt) {
    mts_sim::fail_next_requests(2);
    EXPECT_EQ(my_feature_start(handle), 0);
    EXPECT_EQ(mts_sim::undelivered_requests(), 2u);
    EXPECT_THAT(mts_sim::features(), ElementsAre(MY_FEATURE_NAME));
}

TEST_F(my_feature_simulated, stops_at_a_refused_registration_and_maps_nothing) {
    // A fault rule aimed at the registration's opcode (4852); the same text
    // in MTS_SIM_FAULTS does it for an unchanged program.
    ASSERT_EQ(mts_sim::set_faults("4852:status=0x5D000003"), "");
    EXPECT_EQ(my_feature_start(handle), MTS_SIM_BUSY);
    EXPECT_THAT(mts_sim::sap_maps(), IsEmpty());
}

}  // namespace
