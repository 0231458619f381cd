// The simulated daemon's fault rules (MTS_SIM_FAULTS): the grammar, each
// action aimed at an opcode or its k-th request, seen through the library,
// and the rules taken from the environment.
#include <cstdlib>
#include <string>
#include <vector>

#include "sim_fixture.hpp"
#include "snmpd_client_util.h"

namespace snmpd_test {
namespace {

using mts_standin::fn;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::string_literals;

using fault_rules = sim_test;

TEST_F(fault_rules, texts_that_do_not_follow_the_grammar_are_refused_and_change_nothing) {
    ASSERT_EQ(mts_sim::set_faults("4852:undelivered"), "");
    const struct {
        const char* text;
        const char* complaint;
    } cases[] = {
        {"4852", "no ':'"},
        {"4852:later", "the action must be"},
        {"x12:lost", "the target must be an opcode"},
        {"4852#0:lost", "from 1"},
        {"4852#:lost", "from 1"},
        {"4852:status", "needs a 32-bit value"},
        {"4852:status=0x1FFFFFFFF", "needs a 32-bit value"},
        {"4852:short=0", "from 1"},
        {"4852:lost=2", "takes no value"},
        {"4852:lost; 1812:status=abc", "\"1812:status=abc\""},
        {"snmp_register_featur:lost", "did you mean 'snmp_register_feature'?"},
        {"no_such_call:lost", "no function 'no_such_call'"},
        {"4852*0:lost", "the count after '*' must be a number from 1"},
        {"4852*:lost", "the count after '*' must be a number from 1"},
        {"4852#2*x:lost", "the count after '*' must be a number from 1"},
        {"4852@:lost", "a feature name must follow '@'"},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(mts_sim::set_faults(c.text), HasSubstr(c.complaint)) << c.text;
        EXPECT_EQ(mts_sim_set_faults(c.text), -1) << c.text;
    }
    // The rule set before still acts.
    EXPECT_EQ(snmp_register_feature(sim_handle, "alpha"), SNMP_STATUS_FAILED);
}

TEST_F(fault_rules, fields_a_rule_cannot_aim_at_are_refused_by_name) {
    ASSERT_EQ(mts_sim::set_faults("4852:undelivered"), "");
    const std::string longest(256, 'x');
    const struct {
        std::string text;
        const char* complaint;
    } cases[] = {
        {"snmp_register_proto_instance_sap_map{sap_ip=7}:lost",
         "no field 'sap_ip' in a request; did you mean 'sap_id'?"},
        // What becomes of a request is not known when a rule acts on it, and
        // a secret reads the same whatever it holds.
        {"4858{outcome=lost}:lost", "no field 'outcome' in a request"},
        {"4858{status_name=SNMP_STATUS_SUCCESS}:lost", "no field 'status_name'"},
        {"1811{passwd1=x}:lost", "no field 'passwd1'"},
        {"4858{sap_id=x}:lost", "'sap_id' takes a 32-bit number (decimal or 0x hex), not 'x'"},
        {"4858{sap_id=0x1FFFFFFFF}:lost", "'sap_id' takes a 32-bit number"},
        {"4858{sap_id=-1}:lost", "'sap_id' takes a 32-bit number"},
        {"4858{sap_id=+7}:lost", "'sap_id' takes a 32-bit number"},
        {"4858{tag=a:b}:lost", "the value of 'tag' holds ':', a separator of the rules"},
        {"4858{tag=a*b}:lost", "holds '*'"},
        {"4858{tag=a#b}:lost", "holds '#'"},
        {"4858{tag=a@b}:lost", "holds '@'"},
        {"4858{tag=a=b}:lost", "holds '='"},
        {"4858{tag=a{b}:lost", "holds '{'"},
        {"4858{tag=a\0b}:lost"s, "holds a zero byte"},
        {"4858{tag=}:lost", "'tag' needs a value of 1 to 256 bytes"},
        {"4858{tag=" + longest + "x}:lost", "'tag' needs a value of 1 to 256 bytes"},
        {"4858{}:lost", "a field is missing"},
        {"4858{tag=a,}:lost", "a field is missing"},
        {"4858{tag}:lost", "a field is NAME=VALUE, not 'tag'"},
        {"4858{tag=a, tag=b}:lost", "'tag' is named twice"},
        {"4858{type=snmpd_req,subcommand=4,feature=f,tag=t,sap_id=1,kind=SNMP_OP_SET,opcode=4858,"
         "opcode_name=SNMP_OPC_DAEMON_REQ,transport=cmi_req_resp}:lost",
         "more than 8 fields"},
        {"4858{tag=a:lost", "no '}' closing the fields"},
        {"4858{tag=a;b}:lost", "no '}' closing the fields"},
        {"4858{tag=a}x:lost", "'@', '#', '*' or ':' must follow the fields"},
        {"4858*2{tag=a}:lost", "the fields follow the opcode or function at once"},
        {"snmp_register_featur{name=a}:lost", "did you mean 'snmp_register_feature'?"},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(mts_sim::set_faults(c.text), HasSubstr(c.complaint)) << c.text;
        EXPECT_THAT(mts_sim::add_faults(c.text), HasSubstr(c.complaint)) << c.text;
    }
    // The longest value is taken, and the rule set before still acts.
    EXPECT_EQ(mts_sim::set_faults("4858{tag=" + longest + "}:lost; 4852:undelivered"), "");
    EXPECT_EQ(snmp_register_feature(sim_handle, "alpha"), SNMP_STATUS_FAILED);
}

TEST_F(fault_rules, fields_aim_a_rule_at_just_the_requests_that_carry_them) {
    const char* map = "snmp_register_proto_sap_map_async";
    const struct {
        std::string rules;
        // The daemon's answers: f eth0 7, f eth1 7, g eth0 8 mapped, f eth0
        // unmapped, alpha registered.
        std::vector<std::int32_t> expected;
    } cases[] = {
        {"", {0, 0, 0, 0, 0}},
        // The function's requests with the field, twice.
        {std::string(map) + "{sap_id=7}*2:status=-7", {-7, -7, 0, MTS_SIM_NOT_FOUND, 0}},
        {std::string(map) + "{sap_id=7}*1:status=-7", {-7, 0, 0, MTS_SIM_NOT_FOUND, 0}},
        // A number by the one number rule.
        {"4858{sap_id=0x7}:status=-7", {-7, -7, 0, MTS_SIM_NOT_FOUND, 0}},
        // The opcode's requests with the field: the unmapping too, which
        // another function makes.
        {"4858{tag=eth0}:status=-7", {-7, 0, -7, -7, 0}},
        {std::string(map) + "{tag=eth0}:status=-7", {-7, 0, -7, MTS_SIM_NOT_FOUND, 0}},
        // Every field named must match.
        {"4858{sap_id=7, tag=eth0}:status=-7", {-7, 0, 0, MTS_SIM_NOT_FOUND, 0}},
        {"*{tag=eth1}:status=-7", {0, -7, 0, 0, 0}},
        // Text by its exact bytes.
        {"4858{tag=eth}:status=-7; 4858{tag=ETH0}:status=-8", {0, 0, 0, 0, 0}},
        // A member of the record, else a key of the history line.
        {"4858{feature=g}:status=-7", {0, 0, -7, 0, 0}},
        {"snmp_register_feature{feature=alpha}:status=-7", {0, 0, 0, 0, -7}},
        {"snmp_register_feature{name=alpha}:status=-7", {0, 0, 0, 0, -7}},
        {"4852{kind=SNMP_OP_SET,type=snmp_feature_req}:status=-7", {0, 0, 0, 0, -7}},
        {"4858{subcommand=4,sap_id=8}:status=-7", {0, 0, -7, 0, 0}},
        // With a feature name, and with '#k', which counts every request of
        // the opcode, not only those with the fields.
        {"4858{tag=eth0}@g:status=-7", {0, 0, -7, 0, 0}},
        {"4858{tag=eth0}#3:status=-7", {0, 0, -7, 0, 0}},
        {"4858{tag=eth0}#2:status=-7", {0, 0, 0, 0, 0}},
        {"4858{tag=eth0}#2*2:status=-7", {0, 0, -7, -7, 0}},
    };
    const auto unmap = [](const char* feature, const char* tag) {
        std::uint32_t token = 0;
        const std::int32_t sent = snmp_deregister_proto_sap_map_async(sim_handle, feature, tag, &token);
        return sent != 0 ? sent : snmp_util_await_reply(sim_handle, token, SNMP_UTIL_SAP_MAP_REPLY);
    };
    for (const auto& c : cases) {
        mts_sim::reset();
        ASSERT_EQ(mts_sim::set_faults(c.rules), "") << c.rules;
        std::vector<std::int32_t> got;
        got.push_back(snmp_util_map_proto_instance_confirmed(sim_handle, "f", "eth0", 7));
        got.push_back(snmp_util_map_proto_instance_confirmed(sim_handle, "f", "eth1", 7));
        got.push_back(snmp_util_map_proto_instance_confirmed(sim_handle, "g", "eth0", 8));
        got.push_back(unmap("f", "eth0"));
        got.push_back(snmp_register_feature(sim_handle, "alpha"));
        EXPECT_EQ(got, c.expected) << c.rules;
    }
}

TEST_F(fault_rules, added_rules_come_after_those_in_force_whose_counts_go_on) {
    const snmpd_lock_owner owner{{1, 2}};
    ASSERT_EQ(mts_sim::set_faults("snmp_register_feature*2:status=-7; 1830#2:status=0x5D000001"), "");
    EXPECT_EQ(snmp_register_feature(sim_handle, "alpha"), -7);
    EXPECT_EQ(snmpd_conf_lock(sim_handle, &owner), 0);
    ASSERT_EQ(mts_sim::add_faults("snmp_register_feature:status=-8; 1830:status=0x5D000003"), "");
    EXPECT_EQ(snmp_register_feature(sim_handle, "alpha"), -7);   // the count's second
    EXPECT_EQ(snmp_register_feature(sim_handle, "alpha"), -8);   // spent: the added rule
    EXPECT_EQ(snmpd_conf_lock(sim_handle, &owner), 0x5D000001);  // still the opcode's 2nd request
    EXPECT_EQ(snmpd_conf_lock(sim_handle, &owner), MTS_SIM_BUSY);
    // A text that does not follow the grammar, or rules past the bound,
    // add nothing.
    EXPECT_EQ(mts_sim_add_faults("1830:later"), -1);
    std::string many;
    for (int i = 0; i < 1020; ++i) many += "1811:lost;";  // the 4 in force (spent or not) and these: 1024
    EXPECT_THAT(mts_sim::add_faults(many + "1811:lost"), HasSubstr("more than 1024 rules in all"));
    EXPECT_EQ(mts_sim::add_faults(many), "");
    EXPECT_EQ(mts_sim_add_faults("4852:lost"), -1);
    EXPECT_EQ(snmp_register_feature(sim_handle, "alpha"), -8);
}

TEST_F(fault_rules, undelivered_aimed_at_the_first_attempt_only_shows_the_retry) {
    ASSERT_EQ(mts_sim::set_faults(" 0x12F4 #1 : undelivered ; "), "");  // 4852, blanks and a trailing ';'
    EXPECT_EQ(snmp_register_feature(sim_handle, "alpha"), 0);
    EXPECT_EQ(mts_standin::count(fn::cmi_req_resp), 2u);
    EXPECT_EQ(mts_sim::undelivered_requests(), 1u);
    EXPECT_EQ(mts_sim::handled_requests(), 1u);
    EXPECT_EQ(snmp_register_proto_instance_sap_map(sim_handle, "alpha", "t", 1), 0);  // other opcode
}

TEST_F(fault_rules, a_status_aimed_at_the_kth_map_is_seen_by_map_and_confirm_and_changes_nothing) {
    ASSERT_EQ(mts_sim::set_faults("4858#2:status=0x5D000003"), "");
    EXPECT_EQ(snmp_util_map_proto_instance_confirmed(sim_handle, "f", "a", 1), 0);
    EXPECT_EQ(snmp_util_map_proto_instance_confirmed(sim_handle, "f", "b", 2), 0x5D000003);
    EXPECT_EQ(snmp_register_proto_instance_sap_map(sim_handle, "f", "c", 3), 0);
    EXPECT_THAT(mts_sim::sap_maps(), ElementsAre(mts_sim::sap_map{"f", "a", 1}, mts_sim::sap_map{"f", "c", 3}));
}

TEST_F(fault_rules, a_lost_reply_after_the_daemon_acted) {
    // Synchronous: the first attempt registers but hears nothing back (-1),
    // so the library tries again and the daemon refuses the second one.
    ASSERT_EQ(mts_sim::set_faults("4852#1:lost"), "");
    EXPECT_EQ(snmp_register_feature(sim_handle, "alpha"), MTS_SIM_EXISTS);
    EXPECT_THAT(mts_sim::features(), ElementsAre("alpha"));
    // Asynchronous and direct query: the reply never reaches the endpoint.
    ASSERT_EQ(mts_sim::set_faults("4852:lost; 3180:lost"), "");
    std::uint32_t token = 0;
    ASSERT_EQ(snmp_register_feature_async(sim_handle, "beta", &token), 0);
    EXPECT_EQ(snmp_util_await_reply(sim_handle, token, SNMP_UTIL_FEATURE_REPLY), MTS_SIM_RECV_TIMEOUT);
    EXPECT_THAT(mts_sim::features(), ElementsAre("alpha", "beta"));
    snmp_counter_cache_params params{};
    EXPECT_EQ(snmp_get_counter_cache_params(sim_handle, &params), MTS_SIM_RECV_TIMEOUT);
    EXPECT_EQ(mts_standin::live_messages(), 0u);
}

TEST_F(fault_rules, short_replies_and_a_status_for_a_query) {
    const struct {
        const char* rules;
        std::int32_t expected;
    } cases[] = {
        {"3180:short=4", SNMP_STATUS_FAILED},     // 12 bytes, not 16
        {"3180:status=5", SNMP_STATUS_FAILED},    // a query's reply has no status: no payload
        {"3180#2:short=4", SNMP_STATUS_SUCCESS},  // only the second query
        {"1823:short=4", SNMP_STATUS_SUCCESS},    // another opcode
    };
    for (const auto& c : cases) {
        mts_sim::reset();
        ASSERT_EQ(mts_sim::set_faults(c.rules), "");
        snmp_counter_cache_params params{};
        EXPECT_EQ(snmp_get_counter_cache_params(sim_handle, &params), c.expected) << c.rules;
        EXPECT_EQ(mts_standin::live_messages(), 0u);
    }
    // A reply buffer (848 bytes) cut to 4, far below the trap status word.
    mts_sim::reset();
    mts_sim::set_trap_status("asap", "linkDown", 1);
    ASSERT_EQ(mts_sim::set_faults("4858:short=844"), "");
    std::uint32_t status = 0;
    EXPECT_EQ(snmp_get_trap_status(sim_handle, "asap", "linkDown", &status), SNMP_STATUS_INVALID_ARGUMENT);
}

TEST_F(fault_rules, every_opcode_and_the_first_matching_rule) {
    ASSERT_EQ(mts_sim::set_faults("4852#2:status=-7; *:undelivered"), "");
    EXPECT_EQ(snmp_register_feature(sim_handle, "alpha"), -7);  // attempt 1 undelivered, 2 answered
    const snmpd_lock_owner owner{{1, 2}};
    EXPECT_EQ(snmpd_conf_lock(sim_handle, &owner), SNMP_STATUS_NOT_DELIVERED);
    EXPECT_THAT(mts_sim::features(), IsEmpty());
    ASSERT_EQ(mts_sim::set_faults(""), "");
    EXPECT_EQ(snmpd_conf_lock(sim_handle, &owner), 0);
}

TEST_F(fault_rules, a_function_or_a_count_aims_at_just_those_requests) {
    const snmpd_lock_owner owner{{1, 2}};
    const struct {
        const char* rules;
        std::vector<std::int32_t> expected;  // register, deregister, register, lock, unlock, lock, unlock
    } cases[] = {
        // Deregistration shares the opcode, not the function: untouched
        // (beta was never registered).
        {"snmp_register_feature*2:status=0x5D000003",
         {MTS_SIM_BUSY, MTS_SIM_NOT_FOUND, MTS_SIM_BUSY, 0, 0, 0, 0}},
        {"snmp_register_feature:status=0x5D000003", {MTS_SIM_BUSY, MTS_SIM_NOT_FOUND, MTS_SIM_BUSY, 0, 0, 0, 0}},
        {"snmp_register_feature#2:status=-7", {0, MTS_SIM_NOT_FOUND, -7, 0, 0, 0, 0}},
        {"snmpd_conf_unlock*1:status=0x5D000003", {0, MTS_SIM_NOT_FOUND, 0, 0, MTS_SIM_BUSY, 0, 0}},
        // Requests of the opcode from the 2nd on, twice.
        {"1830#2*2:status=0x5D000003", {0, MTS_SIM_NOT_FOUND, 0, 0, MTS_SIM_BUSY, MTS_SIM_BUSY, 0}},
        {"**3:status=-3", {-3, -3, -3, 0, 0, 0, 0}},
        // Only the requests carrying the feature name.
        {"snmp_register_feature@gamma:status=0x5D000003", {0, MTS_SIM_NOT_FOUND, MTS_SIM_BUSY, 0, 0, 0, 0}},
        {"4852@beta*1:status=-7", {0, -7, 0, 0, 0, 0, 0}},
        // A spent count gives way to the next rule that matches.
        {"snmpd_conf_lock*1:status=0x5D000001; 1830:status=0x5D000003",
         {0, MTS_SIM_NOT_FOUND, 0, 0x5D000001, MTS_SIM_BUSY, MTS_SIM_BUSY, MTS_SIM_BUSY}},
    };
    for (const auto& c : cases) {
        mts_sim::reset();
        ASSERT_EQ(mts_sim::set_faults(c.rules), "") << c.rules;
        std::vector<std::int32_t> got;
        got.push_back(snmp_register_feature(sim_handle, "alpha"));
        got.push_back(snmp_deregister_feature(sim_handle, "beta"));
        got.push_back(snmp_register_feature(sim_handle, "gamma"));
        got.push_back(snmpd_conf_lock(sim_handle, &owner));
        got.push_back(snmpd_conf_unlock(sim_handle, &owner));
        got.push_back(snmpd_conf_lock(sim_handle, &owner));
        got.push_back(snmpd_conf_unlock(sim_handle, &owner));
        EXPECT_EQ(got, c.expected) << c.rules;
    }
}

// The environment: a fresh daemon takes the rules, and a reset restarts
// their counts.
class fault_rules_from_environment : public sim_test {
protected:
    void TearDown() override {
        unsetenv("MTS_SIM_FAULTS");  // NOLINT(concurrency-mt-unsafe): no other thread runs
        sim_test::TearDown();
    }
};

TEST_F(fault_rules_from_environment, a_reset_daemon_takes_them_and_counts_afresh) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs
    ASSERT_EQ(setenv("MTS_SIM_FAULTS", "4852#1:status=0x5D000002", 1), 0);
    for (int run = 0; run < 2; ++run) {
        mts_sim::reset();
        EXPECT_EQ(snmp_register_feature(sim_handle, "alpha"), MTS_SIM_NOT_FOUND) << run;
        EXPECT_EQ(snmp_register_feature(sim_handle, "alpha"), 0) << run;
    }
    unsetenv("MTS_SIM_FAULTS");  // NOLINT(concurrency-mt-unsafe): no other thread runs
    mts_sim::reset();
    EXPECT_EQ(snmp_register_feature(sim_handle, "alpha"), 0);
}

}  // namespace
}  // namespace snmpd_test
