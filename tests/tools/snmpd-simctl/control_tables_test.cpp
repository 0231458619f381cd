// The copies of the daemon's tables that the tables cannot reach, checked
// against them: the docs' command table, knob tables and bounds table, and
// the call names the call log gives. A row added to a table and not to its
// copy (or the reverse) fails here, naming it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "call_log.hpp"
#include "control_commands.hpp"
#include "daemon_members.hpp"
#include "limits.hpp"
#include "sim_knobs.hpp"

namespace {

std::string read_doc(const std::string& name) {
    std::ifstream in(std::string(SNMPD_SOURCE_DIR) + "/docs/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The rows of the first markdown table after `anchor` in `doc`, each as
// its cells (trimmed), the header and the rule left out.
std::vector<std::vector<std::string>> table_after(const std::string& doc, const std::string& anchor) {
    std::vector<std::vector<std::string>> rows;
    std::size_t at = doc.find(anchor);
    if (at == std::string::npos) return rows;
    if (anchor.front() == '|') at = doc.rfind('\n', at);  // the anchor is the header itself
    at = doc.find("\n|", at);
    int line = 0;
    while (at != std::string::npos && at + 1 < doc.size() && doc[at + 1] == '|') {
        const std::size_t end = doc.find('\n', at + 1);
        const std::string text = doc.substr(at + 1, end - at - 1);
        if (line++ >= 2) {
            std::vector<std::string> cells;
            std::string cell;
            for (std::size_t i = 1; i < text.size(); ++i) {
                if (text[i] == '|' && text[i - 1] != '\\') {
                    const std::size_t b = cell.find_first_not_of(' ');
                    const std::size_t e = cell.find_last_not_of(' ');
                    cells.push_back(b == std::string::npos ? "" : cell.substr(b, e - b + 1));
                    cell.clear();
                } else {
                    cell += text[i];
                }
            }
            rows.push_back(cells);
        }
        at = end;
    }
    return rows;
}

// The `quoted` parts of a cell.
std::vector<std::string> code_spans(const std::string& cell) {
    std::vector<std::string> out;
    for (std::size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', at)) {
        const std::size_t end = cell.find('`', at + 1);
        if (end == std::string::npos) break;
        std::string span = cell.substr(at + 1, end - at - 1);
        for (std::size_t bar = span.find("\\|"); bar != std::string::npos; bar = span.find("\\|", bar))
            span.erase(bar, 1);  // a table's "|" within a code span
        out.push_back(span);
        at = end + 1;
    }
    return out;
}

std::string first_word(const std::string& s) { return s.substr(0, s.find_first_of(" (")); }

TEST(control_tables, the_command_table_of_the_docs_lists_every_command_with_its_arguments) {
    std::vector<std::string> documented;
    for (const auto& row : table_after(read_doc("host-daemon.md"), "**Commands and their answers"))
        for (const std::string& c : code_spans(row.at(0))) documented.push_back(c);
    std::vector<std::string> commands;
    for (const auto& c : snmpd_simd::COMMANDS)
        commands.push_back(std::string(c.words) + (*c.synopsis != '\0' ? " " : "") + c.synopsis);
    EXPECT_EQ(documented, commands);
}

TEST(control_tables, the_knob_tables_of_the_docs_list_every_knob_in_order) {
    std::vector<std::string> knobs;
    for (const auto& k : sim_core::SIM_KNOBS) knobs.emplace_back(k.name);
    const std::vector<std::string> sim_knobs = knobs;
    for (const auto& k : snmpd_simd::DAEMON_KNOBS) knobs.emplace_back(k.name);

    std::vector<std::string> daemon_doc;
    for (const auto& row : table_after(read_doc("host-daemon.md"), "## Knobs"))
        daemon_doc.push_back(first_word(code_spans(row.at(0)).at(0)));
    EXPECT_EQ(daemon_doc, knobs) << "docs/host-daemon.md, Knobs";

    // The stand-in's: its C++ setter for each (`set_unreachable(on)`).
    std::vector<std::string> standin_doc;
    for (const auto& row : table_after(read_doc("stand-in.md"), "### Fault knobs")) {
        std::string name = first_word(code_spans(row.at(0)).at(0));
        if (name.rfind("set_", 0) == 0) name.erase(0, 4);
        standin_doc.push_back(name);
    }
    EXPECT_EQ(standin_doc, sim_knobs) << "docs/stand-in.md, Fault knobs";

    // The scenario's "knobs" member: each knob with its range.
    std::string scenario_row;
    for (const auto& row : table_after(read_doc("scenarios.md"), "| member | type |"))
        if (row.at(0) == "`knobs`") scenario_row = row.at(3);
    ASSERT_FALSE(scenario_row.empty()) << "docs/scenarios.md has no knobs row";
    const auto range_of = [](std::int64_t low, std::int64_t high) {
        return low == 0 && high == 1 ? std::string("0 or 1")
                                     : std::to_string(low) + " to " + std::to_string(high);
    };
    std::vector<std::pair<std::string, std::string>> ranges;
    for (const auto& k : sim_core::SIM_KNOBS) ranges.emplace_back(k.name, range_of(k.low, k.high));
    for (const auto& k : snmpd_simd::DAEMON_KNOBS) ranges.emplace_back(k.name, range_of(k.low, k.high));
    for (const auto& [name, range] : ranges) {
        const std::size_t at = scenario_row.find("`" + name + "`");
        ASSERT_NE(at, std::string::npos) << name << " missing from docs/scenarios.md";
        EXPECT_NE(scenario_row.find(range, at), std::string::npos) << name << ": " << range;
    }
    for (const std::string& named : code_spans(scenario_row))
        EXPECT_NE(std::find(knobs.begin(), knobs.end(), named), knobs.end()) << named << " is no knob";
}

TEST(control_tables, the_bounds_table_of_the_docs_is_the_limits_table) {
    std::vector<std::string> documented;
    for (const auto& row :
         table_after(read_doc("host-daemon.md"), "| limit | default | range | at the bound |")) {
        std::string joined;
        for (const std::string& cell : row) joined += cell + " | ";
        documented.push_back(joined);
    }
    std::vector<std::string> limits;
    limits.reserve(snmpd_simd::LIMITS.size());
    for (const auto& l : snmpd_simd::LIMITS)
        limits.push_back("`" + std::string(l.name) + "` | " + std::to_string(l.fallback) + " | " +
                         std::to_string(l.low) + " to " + std::to_string(l.high) + " | " + l.at_bound + " | ");
    EXPECT_EQ(documented, limits);
}

// Every name a wait may give is one the call log gives, and the reverse is
// checked by each call's test (the call history tests).
TEST(control_tables, every_call_function_is_known_and_misspellings_are_near_it) {
    for (const std::string_view f : sim_core::CALL_FUNCTIONS) {
        std::string_view near;
        EXPECT_TRUE(sim_core::known_call(f, &near)) << f;
    }
    struct call_case {
        const char* call;
        bool known;
        const char* near;
    };
    const call_case cases[] = {
        {"4852", true, ""},
        {"0x12F4", true, ""},
        {"9999", false, ""},
        {"0x", false, ""},
        {"4852 ", false, ""},
        {"snmpd_conf_lok", false, "snmpd_conf_lock"},
        {"_snmp_deregister_feature", false, "snmp_deregister_feature"},
    };
    for (const call_case& c : cases) {
        std::string_view near;
        EXPECT_EQ(sim_core::known_call(c.call, &near), c.known) << c.call;
        EXPECT_EQ(near, c.near) << c.call;
    }
}

}  // namespace
