// The stand-in's simulated daemon from MTS_SIM_SCENARIO: the scenario at
// start and again at every reset, a bad one ending the program at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mts_sim.hpp"
#include "mts_standin.hpp"
#include "snmpd_client.h"

namespace {

// The test runs with MTS_SIM_SCENARIO naming examples/scenarios/lock-held.json.
const mts_sim::owner holder{4242, 1};

TEST(stand_in_scenario, the_daemon_starts_from_it_and_every_reset_returns_to_it) {
    EXPECT_TRUE(mts_sim::active());
    EXPECT_EQ(mts_sim::lock_owner(), holder);
    EXPECT_THAT(mts_sim::features(), ::testing::ElementsAre("other-feature"));
    const snmpd_lock_owner mine{{7, 7}};
    EXPECT_EQ(snmpd_conf_lock(1, &mine), static_cast<std::int32_t>(MTS_SIM_BUSY))
        << "the scenario holds the lock";
    ASSERT_EQ(snmp_register_feature(1, "my-feature"), 0);
    mts_sim::reset();
    EXPECT_EQ(mts_sim::lock_owner(), holder);
    EXPECT_THAT(mts_sim::features(), ::testing::ElementsAre("other-feature"));
}

TEST(stand_in_scenario_death, a_scenario_refused_at_a_reset_ends_the_program) {
    const char* was = std::getenv("MTS_SIM_SCENARIO");
    const std::string kept = was != nullptr ? was : "";
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs
    ASSERT_EQ(setenv("MTS_SIM_SCENARIO", "/nonexistent/scenario.json", 1), 0);
    EXPECT_EXIT(mts_sim::reset(), ::testing::ExitedWithCode(2), "MTS_SIM_SCENARIO: /nonexistent/scenario.json");
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs
    ASSERT_EQ(setenv("MTS_SIM_SCENARIO", kept.c_str(), 1), 0);
}

}  // namespace
