// Expectations on a call history and what a miss says: the shared table of
// cases (tests/fixtures/expectations/cases.json), which snmpd_sim's own
// checker is held to word for word as well.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "call_expect.hpp"
#include "sim_json.hpp"

namespace {

using sim_core::call_expectation;
using sim_core::json_value;

json_value table() {
    std::ifstream in(SNMPD_EXPECTATION_CASES);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    auto doc = sim_core::parse_json(text.str(), &error);
    EXPECT_TRUE(doc.has_value()) << error;
    return doc ? std::move(*doc) : json_value{};
}

// An expectation as the table writes it: times, or at_least/at_most (at
// least once when neither is given), as snmpd_sim's expect() reads them.
call_expectation expectation_of(const json_value& e) {
    call_expectation x;
    x.function = e.member("function")->text;
    if (const json_value* fields = e.member("fields"))
        for (const auto& m : fields->members) x.fields.emplace_back(m.first, m.second);
    const auto count = [&e](const char* key) -> std::optional<std::uint64_t> {
        const json_value* v = e.member(key);
        if (v == nullptr) return std::nullopt;
        return static_cast<std::uint64_t>(*v->integer(0, INT64_MAX));
    };
    const auto times = count("times");
    const auto at_least = count("at_least");
    x.at_most = times ? times : count("at_most");
    x.at_least = times ? *times : at_least ? *at_least : x.at_most ? 0 : 1;
    return x;
}

TEST(call_expectations, a_miss_names_the_closest_call_and_each_field_that_differed) {
    const json_value doc = table();
    const json_value* calls = doc.member("calls");
    const json_value* cases = doc.member("cases");
    ASSERT_TRUE(calls != nullptr && cases != nullptr);
    ASSERT_GE(cases->items.size(), 10u);
    for (const json_value& c : cases->items) {
        std::vector<call_expectation> expectations;
        for (const json_value& e : c.member("expect")->items) expectations.push_back(expectation_of(e));
        const json_value* only = c.member("no_other_calls");
        const bool no_other_calls = only != nullptr && only->truth;
        std::vector<std::string> wanted;
        for (const json_value& line : c.member("misses")->items) wanted.push_back(line.text);
        EXPECT_EQ(sim_core::expectation_misses(expectations, calls->items, no_other_calls), wanted)
            << c.member("label")->text;
    }
}

TEST(call_expectations, history_lines_that_are_not_json_are_left_out) {
    const auto calls = sim_core::parse_call_lines({R"({"seq":1,"function":"snmpd_conf_lock"})", "not json"});
    ASSERT_EQ(calls.size(), 1u);
    call_expectation e;
    e.function = "snmpd_conf_lock";
    EXPECT_TRUE(sim_core::expectation_misses({e}, calls, true).empty());
}

}  // namespace
