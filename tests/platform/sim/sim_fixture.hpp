// A fixture that starts every test with a fresh simulated daemon, and the
// helpers that receive a queued reply the way a feature does.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "mts_sim.hpp"
#include "snmpd_client.h"

namespace snmpd_test {

inline constexpr mts_handle sim_handle = 0x51;

class sim_test : public ::testing::Test {
protected:
    void SetUp() override { mts_sim::reset(); }
    void TearDown() override { mts_standin::reset(); }

    // Receives the reply carrying token, as a feature does, and hands back
    // its bytes (nullopt: mts_recv failed) with the record dropped.
    static std::optional<mts_standin::bytes> receive(std::uint32_t token);
    // Receives the reply carrying token and reads it with the feature
    // registration parser: the daemon's status, or the parser's result
    // (prefixed "parser:") when it had none to give.
    static std::string feature_reply(std::uint32_t token);
    static std::string sap_map_reply(std::uint32_t token);
};

}  // namespace snmpd_test
