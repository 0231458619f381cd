// The stand-in's served requests in the words of snmpd-simctl calls and
// wait: the daemon process's JSON and text lines, numbers that go on
// across resets, a wait that returns at once or when another thread's call
// comes, and no password in any line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>

#include "mts_sim.hpp"
#include "mts_standin.hpp"
#include "snmpd_client.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// The line with the digits of its number, time and process id (which vary
// with the tests run before) replaced by N, T and P.
std::string steady(std::string line) {
    for (const auto& [key, mark] : {std::pair{"\"seq\":", "N"}, {"\"time_us\":", "T"}, {"\"pid\":", "P"}}) {
        const std::size_t at = line.find(key);
        if (at == std::string::npos) continue;
        const std::size_t digits = at + std::string(key).size();
        const std::size_t end = line.find_first_not_of("0123456789", digits);
        line.replace(digits, end - digits, mark);
    }
    return line;
}

// `"seq":N,` for the request numbered n.
std::string seq(std::uint64_t n) { return "\"seq\":" + std::to_string(n) + ","; }

class call_history : public ::testing::Test {
protected:
    // Numbers go on across resets: each test counts from the last before it.
    void SetUp() override {
        mts_sim::reset();
        before = mts_standin::last_call();
    }
    void TearDown() override { mts_sim::reset(); }
    // The tests' own (each TEST_F is a subclass).
    // NOLINTNEXTLINE(cppcoreguidelines-non-private-member-variables-in-classes,misc-non-private-member-variables-in-classes)
    std::uint64_t before = 0;
};

TEST_F(call_history, a_request_is_the_daemon_process_s_json_line) {
    ASSERT_EQ(snmp_register_feature(3, "demo"), 0);
    const auto lines = mts_standin::calls_json();
    ASSERT_THAT(lines, SizeIs(2)) << "the registration and its heart-beat";
    EXPECT_EQ(
        steady(lines[0]),
        R"({"seq":N,"time_us":T,"pid":P,"function":"snmp_register_feature","transport":"cmi_req_resp",)"
        R"("opcode":4852,"opcode_name":"SNMP_OPC_FEATURE_REG","op_kind":3,"op_kind_name":"SNMP_OP_SET",)"
        R"("token":0,"length":260,"feature":"demo","record":{"type":"snmp_feature_req","name":"demo","force":0},)"
        R"("outcome":"answered","status":0,"status_name":"SNMP_STATUS_SUCCESS"})"
        "\n");
    EXPECT_THAT(lines[0], HasSubstr(seq(before + 1)));
    EXPECT_THAT(lines[1], HasSubstr(seq(before + 2)));
    EXPECT_THAT(lines[1], HasSubstr(R"("function":"sysmgr_heartbeat")"));
    const auto text = mts_standin::calls_text();
    ASSERT_THAT(text, SizeIs(2));
    EXPECT_THAT(text[0], ::testing::MatchesRegex("[0-9]+ [0-9]+ pid=[0-9]+ snmp_register_feature cmi_req_resp "
                                                 "SNMP_OPC_FEATURE_REG SNMP_OP_SET token=0 "
                                                 "snmp_feature_req\\{name=\"demo\" force=0\\} answered "
                                                 "status=0x00000000 SNMP_STATUS_SUCCESS\n"));
}

TEST_F(call_history, numbers_go_on_across_resets_and_since_skips_the_seen) {
    ASSERT_EQ(snmp_register_feature(3, "one"), 0);
    mts_sim::reset();
    ASSERT_EQ(snmp_register_feature(3, "two"), 0);
    const auto lines = mts_standin::calls_json();
    ASSERT_THAT(lines, SizeIs(2)) << "the reset emptied the log";
    EXPECT_THAT(lines[0], HasSubstr(seq(before + 3)));
    EXPECT_EQ(mts_standin::last_call(), before + 4);
    EXPECT_THAT(mts_standin::calls_json(before + 3), ElementsAre(HasSubstr(seq(before + 4))));
    EXPECT_THAT(mts_standin::calls_json(before + 4), ::testing::IsEmpty());
}

TEST_F(call_history, refused_requests_and_passwords) {
    mts_sim::fail_next_requests(1);
    EXPECT_NE(snmp_update_user_passwd(3, "operator", "first-secret", "other-secret"), 0);
    ASSERT_EQ(snmp_update_user_passwd(3, "operator", "first-secret", "other-secret"), 0);
    const auto lines = mts_standin::calls_json();
    ASSERT_THAT(lines, SizeIs(2)) << "the first not delivered, the second served";
    EXPECT_THAT(lines[0], HasSubstr(R"("outcome":"not_delivered","status":-1)"));
    EXPECT_THAT(lines[1], HasSubstr(R"("function":"snmp_update_user_passwd")"));
    EXPECT_THAT(lines[1], HasSubstr(R"("passwd1":"***")"));
    for (const auto& line : lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// Each of the deregistration family is named as the function that sent it
// (the record's force field and the transport tell them apart), and a wait
// for one matches it and no sibling.
TEST_F(call_history, each_deregistration_is_named_by_its_function) {
    struct dereg_case {
        const char* label;
        int32_t (*call)(mts_handle);
        const char* function;
    };
    const dereg_case cases[] = {
        {"plain", [](mts_handle h) { return snmp_deregister_feature(h, "f"); }, "snmp_deregister_feature"},
        {"forced", [](mts_handle h) { return snmp_force_deregister_feature(h, "f"); },
         "snmp_force_deregister_feature"},
        {"plain_async",
         [](mts_handle h) {
             std::uint32_t token = 0;
             return snmp_deregister_feature_async(h, "f", &token);
         },
         "snmp_deregister_feature_async"},
        {"forced_async",
         [](mts_handle h) {
             std::uint32_t token = 0;
             return snmp_force_deregister_feature_async(h, "f", &token);
         },
         "snmp_force_deregister_feature_async"},
    };
    for (const dereg_case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::uint64_t since = mts_standin::last_call();
        ASSERT_EQ(snmp_register_feature(3, "f"), 0);
        static_cast<void>(c.call(3));
        const auto lines = mts_standin::calls_json(since + 2);  // past the registration and its heart-beat
        ASSERT_THAT(lines, ::testing::Not(::testing::IsEmpty()));
        EXPECT_THAT(lines[0], HasSubstr(std::string(R"("function":")") + c.function + "\""));
        for (const dereg_case& other : cases) {
            const bool same = std::string(other.function) == c.function;
            EXPECT_EQ(mts_standin::wait_for_call(other.function, "f", since + 2).has_value(), same)
                << other.function;
        }
    }
}

TEST_F(call_history, wait_answers_at_once_or_when_the_call_comes) {
    ASSERT_EQ(snmp_register_feature(3, "demo"), 0);
    EXPECT_THAT(mts_standin::wait_for_call("snmp_register_feature", "", before).value_or(""),
                HasSubstr(seq(before + 1)));
    EXPECT_THAT(mts_standin::wait_for_call("4852", "demo", before).value_or(""),
                HasSubstr(R"("feature":"demo")"));
    EXPECT_FALSE(mts_standin::wait_for_call("snmp_register_feature", "other", before));
    EXPECT_FALSE(mts_standin::wait_for_call("snmp_register_feature", "", before + 1)) << "none after it";

    // Another thread's registration ends the wait (bounded: it never
    // depends on the time it takes, only caps it).
    std::thread feature([] { static_cast<void>(snmp_register_feature(4, "later")); });
    const auto line = mts_standin::wait_for_call("snmp_register_feature", "later", before, 60000);
    feature.join();
    ASSERT_TRUE(line);
    EXPECT_THAT(*line, HasSubstr(R"("feature":"later")"));
}

TEST_F(call_history, expectations_are_checked_in_the_words_of_snmpd_sim) {
    ASSERT_EQ(snmp_register_feature(3, "linkmn"), 0);
    const std::string registration = std::to_string(before + 1);
    ASSERT_EQ(snmp_register_proto_instance_sap_map(3, "linkmn", "eth0", 8), 0);
    const std::string map = std::to_string(mts_standin::last_call());  // heart-beats between
    using mts_standin::call_field;
    using mts_standin::expected_call;
    EXPECT_THAT(
        mts_standin::verify_calls({expected_call{"snmp_register_feature", {{"name", "linkmn"}}, 1, 1},
                                   expected_call{"4858", {{"sap_id", "8", true}, {"kind", "SNMP_OP_SET"}}}},
                                  true),
        ::testing::IsEmpty());
    EXPECT_THAT(
        mts_standin::verify_calls({expected_call{"snmp_register_feature", {{"name", "linkmon"}}},
                                   expected_call{"snmpd_conf_lock", {}, 0, 0}},
                                  true),
        ElementsAre("snmp_register_feature: name expected 'linkmon', got 'linkmn' (call " + registration + ")",
                    "snmp_register_feature: not expected (call " + registration + ")",
                    "snmp_register_proto_instance_sap_map: not expected (call " + map + ")"));
}

}  // namespace
