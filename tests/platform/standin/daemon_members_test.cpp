// The stand-in's copy of what the daemon process adds to the state (its
// knobs, its reports) is the daemon's table, and a state the daemon prints
// loads into the stand-in as a scenario: its knobs when off, its reports
// ignored; with a knob on, it is refused.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "daemon_members.hpp"
#include "daemon_process_members.hpp"
#include "server.hpp"

namespace {

class quiet_sink final : public snmpd_simd::sink {
public:
    void send(snmpd_simd::client_id /*client*/, snmpd_simd::bytes /*datagram*/) override {}
};

TEST(daemon_members, the_stand_in_accepts_what_the_daemon_adds_and_nothing_else) {
    const auto& accepted = mts_standin::detail::daemon_process_members();
    const auto names = [](const auto& knobs) {
        std::vector<std::string> out;
        out.reserve(std::size(knobs));
        for (const auto& k : knobs) out.emplace_back(k.name);
        return out;
    };
    EXPECT_EQ(names(accepted.knobs), names(snmpd_simd::DAEMON_KNOBS));
    EXPECT_EQ(std::vector<std::string>(accepted.reports.begin(), accepted.reports.end()),
              std::vector<std::string>(snmpd_simd::DAEMON_REPORTS.begin(), snmpd_simd::DAEMON_REPORTS.end()));

    quiet_sink out;
    snmpd_simd::server daemon(out);
    std::string error;
    EXPECT_TRUE(sim_core::load_scenario(daemon.state_json(), {}, accepted, &error).has_value()) << error;
    // delay_ms on: no meaning in-process, so not taken.
    ASSERT_TRUE(daemon.load_scenario(R"({"knobs":{"delay_ms":5}})", &error)) << error;
    EXPECT_FALSE(sim_core::load_scenario(daemon.state_json(), {}, accepted, &error).has_value());
    EXPECT_EQ(error, "$.knobs.delay_ms: must be a whole number from 0 to 0");
}

}  // namespace
