// Every place that does something for every exported function, checked
// against the one roster (exports.txt): an export added to the header and
// the roster, and nothing else, fails here once for each place left to
// write, naming it and the export.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "call_functions.hpp"
#include "case_table.hpp"
#include "mts_transport.h"

namespace {

using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it

const std::filesystem::path root = SNMPD_SOURCE_DIR;

std::string text_of(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The roster's function names, in its order.
std::vector<std::string> roster() {
    std::vector<std::string> names;
    std::istringstream lines(text_of(root / "tests/abi/exports.txt"));
    const std::regex prototype(R"(^[a-z0-9_]+[ *]+([A-Za-z0-9_]+)\()");
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::smatch m;
        if (std::regex_search(line, m, prototype))
            names.push_back(m[1].str());
        else
            ADD_FAILURE() << "unreadable prototype in exports.txt: " << line;
    }
    return names;
}

// How a place mentions an export.
enum class mention {
    call,         // NAME( ... ): it calls or wraps it
    quoted,       // "NAME": a table row named after it
    quoted_head,  // "NAME" or "NAME (what sets the case apart)"
};

std::regex pattern_of(const std::string& name, mention m) {
    switch (m) {
        case mention::call: return std::regex("(^|[^A-Za-z0-9_])" + name + "\\s*\\(");
        case mention::quoted: return std::regex("\"" + name + "\"");
        case mention::quoted_head: return std::regex("\"" + name + "[\" ]");
    }
    return std::regex(name);
}

struct place {
    const char* label;
    const char* path;  // a file, or a folder whose files are read together
    mention how;
    std::set<std::string> exempt;  // exports the place leaves out on purpose
};

std::string text_of_place(const place& p) {
    const std::filesystem::path where = root / p.path;
    if (!std::filesystem::is_directory(where)) return text_of(where);
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(where))
        if (entry.is_regular_file()) all += text_of(entry.path());
    return all;
}

class roster_place : public ::testing::TestWithParam<place> {};

TEST_P(roster_place, has_every_export) {
    const place& p = GetParam();
    const std::string text = text_of_place(p);
    ASSERT_FALSE(text.empty()) << p.path << " is not there";
    for (const std::string& name : roster()) {
        if (p.exempt.contains(name)) continue;
        EXPECT_TRUE(std::regex_search(text, pattern_of(name, p.how)))
            << p.path << " has nothing for the export " << name << " (" << p.label << ")";
    }
}

// A request is named by the function that sends it: the two reply parsers
// send none, and the deregistrations are named by the public wrappers of
// _snmp_deregister_feature.
const std::set<std::string> no_request_of_its_own = {
    "snmp_register_feature_async_parse_reply", "snmp_proto_sap_map_parse_reply", "_snmp_deregister_feature"};

// The names the call history gives (and a `wait` takes) are the roster's
// exports that send a request of their own, and the heart-beat.
TEST(roster, the_call_names_are_the_exports_that_send_a_request) {
    std::vector<std::string> sending = roster();
    std::erase_if(sending, [](const std::string& n) { return no_request_of_its_own.contains(n); });
    ASSERT_EQ(sending.size(), 22u);
    sending.emplace_back("sysmgr_heartbeat");
    std::ranges::sort(sending);
    std::vector<std::string> names(std::begin(sim_core::CALL_FUNCTIONS), std::end(sim_core::CALL_FUNCTIONS));
    std::ranges::sort(names);
    EXPECT_EQ(names, sending);
}

INSTANTIATE_TEST_SUITE_P(
    places, roster_place,
    ::testing::Values(place{"cpp_wrapper", "include/snmpd_client.hpp", mention::call, {}},
                      place{"target_exported_calls", "tests/target/exported_calls.cpp", mention::quoted, {}},
                      place{"transport_faults", "tests/faults/transport_faults_test.cpp", mention::call, {}},
                      place{"bench_pairs", "bench/pairs.cpp", mention::quoted_head, {}},
                      place{"footprint_budgets", "scripts/footprint.py", mention::quoted, {}},
                      place{"fuzz_operations", "fuzz/transport", mention::call, {}},
                      place{"decoder_names", "decode/exported_call.cpp", mention::quoted, no_request_of_its_own},
                      place{"decoder_names_test", "tests/decode/exported_call_test.cpp", mention::quoted,
                            no_request_of_its_own}),
    snmpd_test::case_label{});

// The imports the symbol table check allows are the nine transport
// functions of mts_transport.h's list, in its order.
TEST(roster, transport_imports_are_the_nine_functions_of_the_one_list) {
    std::vector<std::string> listed;
    std::istringstream lines(text_of(root / "tests/abi/transport_imports.txt"));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#') listed.push_back(line);
            // NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the one list.
#define FUNCTION_NAME(name, number) #name,
    const std::vector<std::string> functions{MTS_TRANSPORT_FUNCTIONS(FUNCTION_NAME)};
#undef FUNCTION_NAME
    EXPECT_EQ(listed, functions);
}

TEST(roster, reads_every_export_and_a_mention_only_as_written) {
    const auto names = roster();
    EXPECT_EQ(names.size(), std::set<std::string>(names.begin(), names.end()).size()) << "a name twice";
    EXPECT_FALSE(names.empty());
    EXPECT_TRUE(std::regex_search("x = snmp_a(h);", pattern_of("snmp_a", mention::call)));
    EXPECT_FALSE(std::regex_search("x = snmp_a_async(h);", pattern_of("snmp_a", mention::call)));
    EXPECT_FALSE(std::regex_search("x = _snmp_a(h);", pattern_of("snmp_a", mention::call)));
    EXPECT_TRUE(std::regex_search("{\"snmp_a (848-byte reply)\",", pattern_of("snmp_a", mention::quoted_head)));
    EXPECT_FALSE(std::regex_search("{\"snmp_a_async\",", pattern_of("snmp_a", mention::quoted_head)));
}

}  // namespace
