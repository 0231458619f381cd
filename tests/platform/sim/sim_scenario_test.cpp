// Scenarios: the state writer's output loads back to the same state, a
// document leaves out what a fresh daemon has, and a bad document is
// refused whole with the JSON path of its first fault. The examples of
// examples/scenarios/ load; a scenario file is read only when regular.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "sim_scenario.hpp"
#include "sim_state_json.hpp"

namespace {

using sim_core::daemon;
using sim_core::host_knob;
using sim_core::host_state;
using sim_core::limits;
using sim_core::load_scenario;
using sim_core::state_json;

// The daemon process's own knobs, as it passes them.
const std::vector<host_knob> process_knobs{{"delay_ms", 0, 600000, ""}, {"stall", 0, 1, ""}};

// The names have to match those in process_knobs, or the loader would refuse the state written
// with them.
host_state with_knobs(std::int64_t delay_ms, std::int64_t stall) {
    host_state h;
    h.knobs = {{"delay_ms", delay_ms}, {"stall", stall}};
    return h;
}

daemon full_daemon() {
    daemon d;
    d.features = {"a", std::string(255, 'f'), std::string("\x01\"\\\xff", 4)};
    d.sap_maps[{"f", "t"}] = 5;
    d.sap_maps[{std::string(32, 'x'), "t"}] = 2147483647;
    d.mibs = {"m1", std::string(32, 'm')};
    d.traps[{"g", "n"}] = 0;
    d.traps[{std::string(63, 'g'), std::string(255, 'n')}] = 4294967295u;
    sim_core::bytes record(1032, 0);
    record[3] = 2;
    record[4] = 0xAB;
    record[100] = 0x01;  // zeros after it are left out and filled in again
    d.sys_info[2] = record;
    sim_core::bytes empty(1032, 0);
    d.sys_info[0] = empty;
    d.password_updates = {{"bob", 3}, {std::string(31, 'u'), 4294967295u}};
    d.add_user_without_role("eve");
    d.add_user_without_role(std::string(3000, 'r'));
    d.lock_owner = std::array<std::uint32_t, 2>{7, 4294967295u};
    d.counter_cache = {1, 2, 3, 4294967295u};
    d.change_time = {0x00, 0xFF, 0x10};
    d.undelivered = 2;
    d.unreachable = true;
    d.heartbeat_failures = 3;
    d.lost_replies = 4;
    d.next_reply_delta = -65536;
    std::string error;
    auto rules =
        sim_core::parse_fault_rules("4852#1:undelivered; *:status=-1; 0x0C6F:lost; 3180#2:short=3", &error);
    d.faults = sim_core::fault_plan(std::move(*rules));
    return d;
}

TEST(sim_scenario, what_the_state_writer_prints_loads_back_to_the_same_state) {
    daemon d = full_daemon();
    const host_state host = with_knobs(250, 1);
    const std::string written = state_json(d, host);
    std::string error;
    auto s = load_scenario(written, limits{}, process_knobs, &error);
    ASSERT_TRUE(s.has_value()) << error;
    EXPECT_EQ(s->host_knobs,
              (std::vector<std::pair<std::string, std::int64_t>>{{"delay_ms", 250}, {"stall", 1}}));
    EXPECT_EQ(state_json(s->state, host), written);
    EXPECT_EQ(s->state.sys_info, d.sys_info) << "the records whole, zeros filled in";
    EXPECT_EQ(s->state.role_name_bytes, 3003u);
}

TEST(sim_scenario, counters_and_the_hosts_reports_are_taken_and_not_restored) {
    daemon d;
    d.handled = 9;
    d.not_delivered = 2;
    d.heartbeat_pids = {{12, 3}};
    host_state host = with_knobs(0, 0);
    host.members = {{"held_requests", "4"}, {"clients", "2"}, {"calls", R"({"kept":1,"last":7})"}};
    const std::string written = state_json(d, host);
    std::string error;
    auto s = load_scenario(written, limits{}, {process_knobs, {"held_requests", "clients", "calls"}}, &error);
    ASSERT_TRUE(s.has_value()) << error;
    EXPECT_EQ(state_json(s->state, {}), state_json(daemon{}, {}));
    // The host's reports are the host's to name: the simulation knows none.
    EXPECT_FALSE(load_scenario(written, limits{}, process_knobs, &error).has_value());
    EXPECT_EQ(error, "$.held_requests: not a member of a scenario");
}

TEST(sim_scenario, what_a_document_leaves_out_is_a_fresh_daemons) {
    ASSERT_EQ(unsetenv("MTS_SIM_FAULTS"), 0);  // NOLINT(concurrency-mt-unsafe): no other thread runs
    std::string error;
    auto s = load_scenario(R"({"features": ["x"], "knobs": {"unreachable": 1}})", limits{}, {}, &error);
    ASSERT_TRUE(s.has_value()) << error;
    daemon expected;
    expected.features = {"x"};
    expected.unreachable = true;
    EXPECT_EQ(state_json(s->state, {}), state_json(expected, {}));
    EXPECT_TRUE(s->host_knobs.empty());
    s = load_scenario("{}", limits{}, {}, &error);
    ASSERT_TRUE(s.has_value()) << error;
    EXPECT_EQ(state_json(s->state, {}), state_json(daemon{}, {}));
}

TEST(sim_scenario, the_hosts_bounds_come_with_the_loaded_daemon) {
    limits small;
    // Two entries fill the limit exactly and are accepted, and the third is one too many. The
    // limits also become part of the loaded state, so they go on applying after the load.
    small.max_features = 2;
    std::string error;
    auto s = load_scenario(R"({"features": ["a", "b"]})", small, {}, &error);
    ASSERT_TRUE(s.has_value()) << error;
    EXPECT_EQ(s->state.bounds.max_features, 2u);
    EXPECT_FALSE(load_scenario(R"({"features": ["a", "b", "c"]})", small, {}, &error).has_value());
    EXPECT_EQ(error, "$.features: more entries than max_features (2) allows");
}

TEST(sim_scenario, a_bad_document_is_refused_with_the_path_of_its_first_fault) {
    limits small;
    small.max_users_without_role = 1;
    small.max_role_name_bytes = 4;
    small.max_traps = 1;
    struct bad_case {
        std::string json;
        const char* error;
    };
    const bad_case cases[] = {
        {"[]", "$: a scenario is an object"},
        {R"({"featurs": []})", "$.featurs: not a member of a scenario"},
        {R"({"features": "a"})", "$.features: must be an array, not a string"},
        {R"({"features": ["a", 1]})", "$.features[1]: must be a string, not a number"},
        {R"({"features": ["a", "b", "a"]})", "$.features[2]: listed twice"},
        {R"({"features": [")" + std::string(256, 'f') + R"("]})", "$.features[0]: longer than 255 bytes"},
        {R"({"features": ["a\u0000b"]})", "$.features[0]: holds a zero byte, which would end the name"},
        {R"({"sap_maps": [{"feature": "f", "tag": "t"}]})", "$.sap_maps[0]: lacks \"sap_id\""},
        {R"({"sap_maps": [{"feature": "f", "tag": "t", "sap_id": 1, "x": 0}]})",
         "$.sap_maps[0].x: not a member here"},
        {R"({"sap_maps": [{"feature": "f", "tag": "t", "sap_id": 0}]})",
         "$.sap_maps[0].sap_id: must be a whole number from 1 to 2147483647"},
        {R"({"sap_maps": [{"feature": "f", "tag": ")" + std::string(33, 't') + R"(", "sap_id": 1}]})",
         "$.sap_maps[0].tag: longer than 32 bytes"},
        {R"({"sap_maps": [{"feature": "f", "tag": "t", "sap_id": 1}, {"feature": "f", "tag": "t", "sap_id": 2}]})",
         "$.sap_maps[1]: the map of this feature and tag is listed twice"},
        {R"({"mibs": [")" + std::string(33, 'm') + R"("]})", "$.mibs[0]: longer than 32 bytes"},
        {R"({"traps": [{"group": ")" + std::string(64, 'g') + R"(", "name": "n", "status": 1}]})",
         "$.traps[0].group: longer than 63 bytes"},
        {R"({"traps": [{"group": "g", "name": "n", "status": 4294967296}]})",
         "$.traps[0].status: must be a whole number from 0 to 4294967295"},
        {R"({"traps": [{"group": "g", "name": "n", "status": 1}, {"group": "g", "name": "o", "status": 1}]})",
         "$.traps: more entries than max_traps (1) allows"},
        {R"({"sys_info": [{"info_type": 3, "data": ""}]})",
         "$.sys_info[0].info_type: must be a whole number from 0 to 2"},
        {R"({"sys_info": [{"info_type": 1, "data": "abc"}]})",
         "$.sys_info[0].data: hex digits come in pairs, one per byte"},
        {R"({"sys_info": [{"info_type": 1, "data": "0g"}]})",
         "$.sys_info[0].data: not a hex digit at character 2"},
        {R"({"sys_info": [{"info_type": 1, "data": ")" + std::string(2058, '0') + R"("}]})",
         "$.sys_info[0].data: longer than 1028 bytes"},
        {R"({"sys_info": [{"info_type": 1, "data": ""}, {"info_type": 1, "data": "00"}]})",
         "$.sys_info[1]: this info_type is listed twice"},
        {R"({"password_updates": {"bob": 0}})",
         "$.password_updates.bob: must be a whole number from 1 to 4294967295"},
        {R"({"password_updates": {")" + std::string(32, 'u') + R"(": 1}})",
         "$.password_updates.uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu: longer than 31 bytes"},
        {R"({"users_without_role": ["a", "b"]})",
         "$.users_without_role[1]: more entries than max_users_without_role (1) allows"},
        {R"({"users_without_role": ["abcde"]})", "$.users_without_role[0]: longer than 4 bytes"},
        {R"({"lock_owner": [1]})", "$.lock_owner: null, or the owner's two words"},
        {R"({"lock_owner": [1, -1]})", "$.lock_owner[1]: must be a whole number from 0 to 4294967295"},
        {R"({"counter_cache": [1, 2, 3]})", "$.counter_cache: four values"},
        {R"({"counter_cache": [1, 2, 3, 1.5]})",
         "$.counter_cache[3]: must be a whole number from 0 to 4294967295"},
        {R"({"change_time": ")" + std::string(2050, '0') + R"("})", "$.change_time: longer than 1024 bytes"},
        {R"({"knobs": {"resize_next_reply": -65537}})",
         "$.knobs.resize_next_reply: not a knob, or a value out of its range"},
        {R"({"knobs": {"bogus": 1}})", "$.knobs.bogus: not a knob, or a value out of its range"},
        {R"({"knobs": {"stall": 2}})", "$.knobs.stall: must be a whole number from 0 to 1"},
        {R"({"knobs": {"delay_ms": "5"}})", "$.knobs.delay_ms: must be a number, not a string"},
        {R"({"faults": "4852:bogus"})",
         "$.faults: \"4852:bogus\": the action must be undelivered, status=N, lost or short=N"},
        // The first fault is reported, also when a later member is bad too.
        {R"({"mibs": ["ok"], "features": [2], "knobs": {"bogus": 1}})",
         "$.features[0]: must be a string, not a number"},
        {R"({"features": [)", "$.features[0]: the text ends where a value belongs (line 1, column 15)"},
    };
    for (const bad_case& c : cases) {
        std::string error;
        EXPECT_FALSE(load_scenario(c.json, small, process_knobs, &error).has_value()) << c.json;
        EXPECT_EQ(error, c.error) << c.json;
    }
}

TEST(sim_scenario, a_fresh_in_process_daemon_takes_the_scenario_of_the_environment) {
    ASSERT_EQ(unsetenv("MTS_SIM_FAULTS"), 0);  // NOLINT(concurrency-mt-unsafe): no other thread runs
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs
    ASSERT_EQ(setenv("MTS_SIM_SCENARIO", (std::string(SNMPD_SCENARIO_EXAMPLES) + "/lock-held.json").c_str(), 1),
              0);
    const daemon d = sim_core::fresh_daemon();
    EXPECT_EQ(d.lock_owner, (std::array<std::uint32_t, 2>{4242, 1}));
    ASSERT_EQ(setenv("MTS_SIM_SCENARIO", "", 1), 0);  // NOLINT(concurrency-mt-unsafe): no other thread runs
    EXPECT_EQ(state_json(sim_core::fresh_daemon(), {}), state_json(daemon{}, {})) << "empty: none";
    ASSERT_EQ(unsetenv("MTS_SIM_SCENARIO"), 0);  // NOLINT(concurrency-mt-unsafe): no other thread runs
    EXPECT_EQ(state_json(sim_core::fresh_daemon(), {}), state_json(daemon{}, {}));
}

TEST(sim_scenario_death, a_bad_scenario_in_the_environment_ends_the_program) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs
    ASSERT_EQ(setenv("MTS_SIM_SCENARIO", "/nonexistent/scenario.json", 1), 0);
    EXPECT_EXIT(sim_core::fresh_daemon(), ::testing::ExitedWithCode(2), "MTS_SIM_SCENARIO: /nonexistent");
    ASSERT_EQ(unsetenv("MTS_SIM_SCENARIO"), 0);  // NOLINT(concurrency-mt-unsafe): no other thread runs
}

TEST(sim_scenario, the_examples_load) {
    DIR* dir = opendir(SNMPD_SCENARIO_EXAMPLES);
    ASSERT_NE(dir, nullptr) << SNMPD_SCENARIO_EXAMPLES;
    int loaded = 0;
    errno = 0;
    // cppcheck-suppress readdirCalled ; readdir_r is deprecated, and this stream is the test's own
    while (const dirent* e = readdir(dir)) {
        const std::string file = e->d_name;
        if (file.size() < 5 || file.substr(file.size() - 5) != ".json") continue;
        const std::string path = std::string(SNMPD_SCENARIO_EXAMPLES) + "/" + file;
        std::string error;
        const auto text = sim_core::read_scenario_file(path.c_str(), &error);
        ASSERT_TRUE(text.has_value()) << path << ": " << error;
        EXPECT_TRUE(load_scenario(*text, limits{}, process_knobs, &error).has_value()) << path << ": " << error;
        ++loaded;
        errno = 0;
    }
    EXPECT_EQ(errno, 0) << "readdir: " << std::generic_category().message(errno);
    closedir(dir);
    EXPECT_GT(loaded, 0);
}

TEST(sim_scenario, a_scenario_file_is_read_only_when_it_is_a_regular_file) {
    char dir_template[] = "/tmp/sim-scenario-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    ASSERT_NE(dir, nullptr);
    const std::string regular = std::string(dir) + "/s.json";
    const std::string fifo = std::string(dir) + "/fifo";
    const std::string missing = std::string(dir) + "/missing";
    FILE* f = std::fopen(regular.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_GE(std::fputs("{}", f), 0);
    ASSERT_EQ(std::fclose(f), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_EQ(sim_core::read_scenario_file(regular.c_str(), &error), "{}");
    EXPECT_FALSE(sim_core::read_scenario_file(fifo.c_str(), &error).has_value()) << "and no hang";
    EXPECT_NE(error.find("FIFO"), std::string::npos) << error;
    EXPECT_FALSE(sim_core::read_scenario_file(dir, &error).has_value());
    EXPECT_FALSE(sim_core::read_scenario_file(missing.c_str(), &error).has_value());
    EXPECT_FALSE(error.empty());
    unlink(regular.c_str());
    unlink(fifo.c_str());
    rmdir(dir);
}

}  // namespace
