// Scenarios in the daemon process: started from one (--scenario), loaded
// into a running daemon (snmpd-simctl load), what `state` prints loaded
// back to the same state, and a bad one refused whole.
#include <chrono>
#include <fstream>
#include <string>

#include "socket_test_common.hpp"

namespace snmpd_test {
namespace {

using namespace std::chrono_literals;

// SNMPD_SCENARIO_EXAMPLES is a macro that holds the directory of the example scenarios.
std::string example(const char* name) { return std::string(SNMPD_SCENARIO_EXAMPLES) + "/" + name; }

// The stream is a temporary that closes at the end of the statement, so the file is complete
// before the next statement hands it to another process.
void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The state without its counters, which are reports: a loaded daemon
// counts afresh.
std::string without_counters(std::string state) {
    const auto from = state.find("\"requests_handled\":");
    const auto to = state.find("\"knobs\":");
    if (from != std::string::npos && to != std::string::npos && from < to) state.erase(from, to - from);
    // The call history's figures belong to the daemon's life too.
    const auto calls = state.find("\"calls\":{");
    const auto limits = state.find("\"limits\":");
    if (calls != std::string::npos && limits != std::string::npos && calls < limits)
        state.erase(calls, limits - calls);
    return state;
}

// The arguments are set in the constructor, which GoogleTest runs before SetUp, so they are in
// place when the fixture is set up.
class scenario_start : public socket_test {
protected:
    scenario_start() { daemon_args = {"--scenario", example("lock-held.json")}; }
};

TEST_F(scenario_start, a_feature_meets_the_state_the_scenario_holds) {
    // The scenario's lock belongs to 4242,1. This owner shares only the second word, so it counts
    // as another one and finds the lock busy.
    const snmpd_lock_owner mine{{1, 1}};
    EXPECT_EQ(snmpd_conf_lock(handle, &mine), SIM_BUSY);
    EXPECT_EQ(snmp_register_feature(handle, "other-feature"), SIM_EXISTS);
    EXPECT_NE(state().find("\"lock_owner\":[4242,1]"), std::string::npos) << state();
}

using scenario_load = socket_test;

TEST_F(scenario_load, what_state_prints_loads_back_to_the_same_state) {
    ASSERT_EQ(snmp_register_feature(handle, "f1"), 0);
    ASSERT_EQ(snmp_register_proto_instance_sap_map(handle, "f1", "t", 5), 0);
    ASSERT_EQ(snmp_load_asap_mib(handle, "m"), 0);
    snmp_sys_info info{};
    info.info_type = 1;
    info.data[0] = 0x42;
    ASSERT_EQ(snmp_set_sys_info(handle, &info), 0);
    ASSERT_EQ(snmp_update_user_passwd(handle, "bob", "password1", "password2"), 0);
    ASSERT_EQ(snmp_if_common_role_user_not_assigned("eve", handle), 0);
    const snmpd_lock_owner owner{{3, 4}};
    ASSERT_EQ(snmpd_conf_lock(handle, &owner), 0);
    for (const std::vector<std::string>& words : {std::vector<std::string>{"set", "trap", "g", "n", "7"},
                                                  {"set", "counter_cache", "1", "2", "3", "4"},
                                                  {"set", "change_time", "0102"},
                                                  {"faults", "1823#3:lost"},
                                                  {"knob", "delay_ms", "5"},
                                                  {"knob", "lose_next_replies", "2"}}) {
        ASSERT_EQ(simctl(path, words).code, 0) << words[0];
    }
    const std::string before = state();
    write(dir.path() + "/state.json", before);
    ASSERT_EQ(simctl(path, {"reset"}).code, 0);
    const auto loaded = simctl(path, {"load", dir.path() + "/state.json"});
    ASSERT_EQ(loaded.code, 0) << loaded.output;
    EXPECT_EQ(without_counters(state()), without_counters(before));
    EXPECT_NE(before.find("\"faults\":\"1823#3:lost\""), std::string::npos) << before;
    EXPECT_NE(before.find("\"sys_info\":[{\"info_type\":1,\"data\":\"42\"}]"), std::string::npos) << before;
}

TEST_F(scenario_load, an_example_loads_into_a_running_daemon) {
    const auto r = simctl(path, {"load", example("configured-box.json")});
    ASSERT_EQ(r.code, 0) << r.output;
    // 9 is a marker that differs from the scenario's value 1, so the check fails if the call
    // leaves status unwritten.
    std::uint32_t status = 9;
    EXPECT_EQ(snmp_get_trap_status(handle, "link", "linkDown", &status), 0);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(snmp_load_asap_mib(handle, "IF-MIB"), SIM_EXISTS);
}

TEST_F(scenario_load, a_bad_scenario_is_refused_whole_and_changes_nothing) {
    ASSERT_EQ(snmp_register_feature(handle, "kept"), 0);
    const std::string before = state();
    write(dir.path() + "/bad.json", R"({"features": ["new"], "mibs": ["m"], "knobs": {"stall": 2}})");
    const auto r = simctl(path, {"load", dir.path() + "/bad.json"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("$.knobs.stall: must be a whole number from 0 to 1"), std::string::npos) << r.output;
    EXPECT_EQ(state(), before);
    EXPECT_EQ(simctl(path, {"load", dir.path() + "/missing.json"}).code, 2);
    // Larger than one control message: refused by simctl, which says what to do.
    std::string big = "{\"features\":[";
    for (int i = 0; i < 300; ++i)
        big += (i == 0 ? "\"" : ",\"") + std::to_string(i) + std::string(240, 'f') + "\"";
    write(dir.path() + "/big.json", big + "]}");
    const auto too_big = simctl(path, {"load", dir.path() + "/big.json"});
    EXPECT_EQ(too_big.code, 2);
    EXPECT_NE(too_big.output.find("--scenario"), std::string::npos) << too_big.output;
    EXPECT_EQ(state(), before);
}

TEST(scenario_refused_at_start, the_daemon_does_not_start_and_says_where) {
    temp_dir dir;
    write(dir.path() + "/bad.json", R"({"features": ["a", "a"]})");
    child d =
        child::run({simd_path(), "--socket", dir.path() + "/sock", "--scenario", dir.path() + "/bad.json"}, true);
    EXPECT_EQ(d.wait(10s), 2);
    const std::string out = d.output(1s);
    EXPECT_NE(out.find("$.features[1]: listed twice"), std::string::npos) << out;
}

}  // namespace
}  // namespace snmpd_test
