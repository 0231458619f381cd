// The simulation's settings at their limits, driven directly: each knob's
// range through the one knob API, and fault-rule texts that the grammar
// takes (hex digits of either case), and a plan's counts as its text shows them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim_daemon.hpp"
#include "sim_faults.hpp"

namespace {

using sim_core::daemon;
using sim_core::fault_kind;
using sim_core::parse_fault_rules;
using sim_core::set_knob;

// Each case runs on a daemon of its own, so a value that one case sets cannot change the outcome
// of the next. What is compared is the result of set_knob: true for a value taken, false for one
// out of range or for a name it does not know.
TEST(sim_knobs, take_every_value_of_their_range_and_nothing_beyond) {
    struct knob_case {
        const char* name;
        std::int64_t value;
        bool taken;
    };
    // The cases sit on both sides of each limit: a count of requests goes from 0 to INT32_MAX,
    // unreachable is 0 or 1, resize_next_reply goes from -65536 to 65536. INT32_MAX is widened
    // before the 1 is added, because the sum would overflow in 32 bits.
    const knob_case cases[] = {
        {"fail_next_requests", 0, true},
        {"fail_next_requests", INT32_MAX, true},
        {"fail_next_requests", -1, false},
        {"fail_next_requests", std::int64_t{INT32_MAX} + 1, false},
        {"fail_next_heartbeats", 3, true},
        {"lose_next_replies", -1, false},
        {"unreachable", 0, true},
        {"unreachable", 1, true},
        {"unreachable", 2, false},
        {"resize_next_reply", -65536, true},
        {"resize_next_reply", 65536, true},
        {"resize_next_reply", -65537, false},
        {"resize_next_reply", 65537, false},
        {"no_such_knob", 0, false},
    };
    for (const knob_case& c : cases) {
        daemon d;
        EXPECT_EQ(set_knob(d, c.name, c.value), c.taken) << c.name << " " << c.value;
    }
    // One daemon takes both calls here, since the second must find the value of the first still in
    // place.
    daemon d;
    ASSERT_TRUE(set_knob(d, "resize_next_reply", -65536));
    EXPECT_EQ(d.next_reply_delta, -65536);
    ASSERT_FALSE(set_knob(d, "resize_next_reply", 65537));
    EXPECT_EQ(d.next_reply_delta, -65536) << "a refused value changes nothing";
}

TEST(sim_fault_grammar, hex_digits_of_either_case_and_every_digit) {
    struct rule_case {
        const char* text;
        std::uint32_t opcode;
        std::uint32_t nth;
        std::int32_t status;
    };
    // A rule reads as opcode, an optional # with nth, then the action; without the # nth is 0.
    // 0x12f4 is 4096 + 512 + 240 + 4 = 4852. The sign stands before the 0x prefix, and the last
    // case holds the largest opcode and the smallest status.
    const rule_case cases[] = {
        {"0x12f4:status=1", 4852, 0, 1},
        {"0x12F4:status=1", 4852, 0, 1},
        {"0xA#0xa:status=0x5D00000A", 10, 10, 0x5D00000A},
        {"0xabcdef:status=0xabcdef", 0xABCDEF, 0, 0xABCDEF},
        {"0xABCDEF:status=0XABCDEF", 0xABCDEF, 0, 0xABCDEF},
        {"0x01234567#0x89:status=-0x5d00000a", 0x01234567, 0x89, -0x5D00000A},
        {"4294967295:status=-2147483648", 4294967295u, 0, INT32_MIN},
    };
    for (const rule_case& c : cases) {
        std::string error;
        const auto rules = parse_fault_rules(c.text, &error);
        // These two checks stop the test, as the lines after them read the optional and its first
        // rule, which must exist.
        ASSERT_TRUE(rules.has_value()) << c.text << ": " << error;
        ASSERT_EQ(rules->size(), 1u) << c.text;
        const auto& r = rules->front();
        EXPECT_EQ(r.opcode, c.opcode) << c.text;
        EXPECT_EQ(r.nth, c.nth) << c.text;
        EXPECT_EQ(r.action.kind, fault_kind::status) << c.text;
        EXPECT_EQ(r.action.status, c.status) << c.text;
    }
}

TEST(sim_fault_plan, fields_are_written_back_as_given_and_parse_back) {
    const auto rules = sim_core::parse_fault_rules(
        "4858{ sap_id = 0x7 , tag = eth 0 }@f#2*3:lost; *{kind=SNMP_OP_GET}:undelivered", nullptr);
    ASSERT_TRUE(rules.has_value());
    const std::string text = sim_core::fault_rules_text(*rules);
    EXPECT_EQ(text, "4858{sap_id=0x7,tag=eth 0}@f#2*3:lost; *{kind=SNMP_OP_GET}:undelivered");
    const auto again = sim_core::parse_fault_rules(text, nullptr);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(sim_core::fault_rules_text(*again), text);
}

TEST(sim_fault_plan, its_text_gives_what_a_count_has_left_and_drops_a_spent_rule) {
    using sim_core::fault_plan;
    using sim_core::fault_rules_text;
    using sim_core::parse_fault_rules;
    auto rules = parse_fault_rules(
        "snmp_register_feature*2:status=-7; 4852#3*2:status=-8; 1830*1:lost; snmp_register_feature@x y:lost",
        nullptr);
    ASSERT_TRUE(rules.has_value());
    fault_plan plan(std::move(*rules));
    const char* reg = "snmp_register_feature";
    EXPECT_EQ(plan.next(4852, reg).status, -7);
    EXPECT_EQ(fault_rules_text(plan.rules()),
              "snmp_register_feature*1:status=0xFFFFFFF9; 4852#3*2:status=0xFFFFFFF8; 1830*1:lost; "
              "snmp_register_feature@x y:lost");
    EXPECT_EQ(plan.next(4852, reg).status, -7);
    EXPECT_EQ(plan.next(4852, reg).status, -8);
    EXPECT_EQ(fault_rules_text(plan.rules()),
              "4852#3*1:status=0xFFFFFFF8; 1830*1:lost; snmp_register_feature@x y:lost");
    // What the text gives parses back to the rules left.
    ASSERT_TRUE(parse_fault_rules(fault_rules_text(plan.rules()), nullptr).has_value());
    // Added rules come after, and the counts so far stay.
    auto more = parse_fault_rules("4852:status=-9", nullptr);
    ASSERT_TRUE(more.has_value());
    ASSERT_TRUE(plan.add(std::move(*more)));
    EXPECT_EQ(plan.next(4852, reg).status, -8);  // the 4th request: 4852#3's second
    // The feature's rule, written before the added one, acts for its feature only.
    EXPECT_EQ(plan.next(4852, reg, "x y").kind, sim_core::fault_kind::lost);
    EXPECT_EQ(plan.next(4852, reg, "x").status, -9);
    std::vector<sim_core::fault_rule> too_many(sim_core::max_fault_rules);
    EXPECT_FALSE(plan.add(too_many));
    EXPECT_EQ(plan.rules().size(), 5u) << "a refused add adds nothing";
}

}  // namespace
