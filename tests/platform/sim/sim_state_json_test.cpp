// The simulated daemon's state as JSON, written once for both hosts: the
// exact text, since the control program prints it and tests and scripts
// read it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sim_state_json.hpp"

namespace {

using sim_core::daemon;
using sim_core::host_state;
using sim_core::state_json;

// With an empty host_state the text ends right after "faults", with no trailing comma. Adjacent
// raw strings are joined without a separator, so every comma has to stand inside one of them.
TEST(sim_state_json, a_fresh_daemon_with_no_host_members) {
    const daemon d;
    EXPECT_EQ(state_json(d, {}),
              R"({"features":[],"sap_maps":[],"mibs":[],"traps":[],"sys_info_types":[],"sys_info":[],)"
              R"("password_updates":{},"users_without_role":[],"lock_owner":null,)"
              R"("counter_cache":[60,300,1000,5],"change_time":"000000006955b900",)"
              R"("requests_handled":0,"requests_not_delivered":0,"heartbeats":{},)"
              R"("knobs":{"fail_next_requests":0,"unreachable":0,"fail_next_heartbeats":0,)"
              R"("lose_next_replies":0,"resize_next_reply":0},"faults":""})");
}

TEST(sim_state_json, every_kind_of_state_names_escaped_and_the_host_members) {
    daemon d;
    d.features = {"a\"b\\", std::string("c\x01\xff", 3)};
    d.sap_maps[{"f", "t"}] = 7;
    d.mibs = {"m"};
    d.traps[{"g", "n\n"}] = 4294967295u;
    d.sys_info[2] = sim_core::bytes(1032, 0);
    d.sys_info[2][3] = 2;
    d.sys_info[2][5] = 0xC1;  // the zero bytes after it are left out
    std::string error;
    d.faults = sim_core::fault_plan(*sim_core::parse_fault_rules("4852#2:status=-1;*:lost", &error));
    d.password_updates["bob"] = 2;
    d.users_without_role = {"eve"};
    d.lock_owner = std::array<std::uint32_t, 2>{1, 4294967295u};
    d.change_time = {0xAB};
    d.handled = 9;
    d.not_delivered = 3;
    d.next_reply_delta = -65536;
    d.heartbeat_pids = {{12, 1}, {34, 5}};
    host_state host;
    host.knobs = {{"delay_ms", 10}, {"stall", 1}};
    host.members = {{"held_requests", "2"}, {"clients", "1"}};
    EXPECT_EQ(state_json(d, host),
              R"({"features":["a\"b\\","c\u0001\u00FF"],)"
              R"("sap_maps":[{"feature":"f","tag":"t","sap_id":7}],"mibs":["m"],)"
              R"("traps":[{"group":"g","name":"n\n","status":4294967295}],"sys_info_types":[2],)"
              R"("sys_info":[{"info_type":2,"data":"00c1"}],)"
              R"("password_updates":{"bob":2},"users_without_role":["eve"],)"
              R"("lock_owner":[1,4294967295],"counter_cache":[60,300,1000,5],"change_time":"ab",)"
              R"("requests_handled":9,"requests_not_delivered":3,"heartbeats":{"12":1,"34":5},)"
              R"("knobs":{"fail_next_requests":0,"unreachable":0,"fail_next_heartbeats":0,)"
              R"("lose_next_replies":0,"resize_next_reply":-65536,"delay_ms":10,"stall":1},)"
              R"("faults":"4852#2:status=0xFFFFFFFF; *:lost",)"
              R"("held_requests":2,"clients":1})");
}

}  // namespace
