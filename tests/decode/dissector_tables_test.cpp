// The Wireshark dissector keeps its own copy of the names (a Lua table
// cannot expand the X-macros): each of its tables is read here as text and
// compared with the list it copies, so that a name added to one and not to
// the other fails the suite.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "case_table.hpp"
#include "constants.hpp"
#include "mts_transport.h"
#include "snmpd_client.h"
#include "snmpd_client_status.h"
#include "snmpd_decode.hpp"

namespace {

using names = std::map<std::int64_t, std::string>;
using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it

std::string dissector_text() {
    std::ifstream in(SNMPD_DISSECTOR_LUA);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The entries `[NUMBER] = "NAME"` of `local TABLE = { ... }`; a table that
// is not there reads as empty.
names lua_table(const std::string& lua, const std::string& table) {
    names out;
    const std::regex head("\\blocal " + table + " = \\{");
    std::smatch m;
    if (!std::regex_search(lua, m, head)) return out;
    const auto begin = static_cast<std::size_t>(m.position(0) + m.length(0));
    const std::string body = lua.substr(begin, lua.find('}', begin) - begin);
    const std::regex entry(R"(\[\s*(-?)(0x[0-9A-Fa-f]+|[0-9]+)\s*\]\s*=\s*\"([^\"]*)\")");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), entry); it != std::sregex_iterator(); ++it) {
        const std::int64_t v = std::strtoll((*it)[2].str().c_str(), nullptr, 0);
        out[(*it)[1].str().empty() ? v : -v] = (*it)[3].str();
    }
    return out;
}

namespace frame = snmpd::frame;

// NOLINTBEGIN(cppcoreguidelines-macro-usage): expands the one lists.
#define FUNCTION_ENTRY(name, number) {number, #name},
#define CONSTANT_ENTRY(constant)     {frame::constant, #constant},
#define STATUS_ENTRY(code)           {code, #code},
const names functions{MTS_TRANSPORT_FUNCTIONS(FUNCTION_ENTRY)};
const names opcodes{SNMPD_DECODE_OPCODES(CONSTANT_ENTRY)};
const names kinds{SNMPD_DECODE_KINDS(CONSTANT_ENTRY)};
const names subcommands{SNMPD_DECODE_SUBCOMMANDS(CONSTANT_ENTRY)};
const names library_statuses{SNMP_STATUS_NAMES(STATUS_ENTRY)};
// NOLINTEND(cppcoreguidelines-macro-usage)

struct table_case {
    const char* label;
    const char* lua_name;
    const names* list;
};

class dissector_table : public ::testing::TestWithParam<table_case> {};

TEST_P(dissector_table, holds_exactly_the_names_of_its_list) {
    const auto& c = GetParam();
    EXPECT_EQ(lua_table(dissector_text(), c.lua_name), *c.list);
}

INSTANTIATE_TEST_SUITE_P(lists, dissector_table,
                         ::testing::Values(table_case{"functions", "functions", &functions},
                                           table_case{"opcodes", "opcodes", &opcodes},
                                           table_case{"kinds", "kinds", &kinds},
                                           table_case{"subcommands", "subcommands", &subcommands}),
                         snmpd_test::case_label{});

// The dissector may name more statuses than the library's (the host
// world's), but every library status by its one name.
TEST(dissector_statuses, name_every_library_status_as_the_library_does) {
    const names lua = lua_table(dissector_text(), "statuses");
    for (const auto& [value, name] : library_statuses) {
        const auto it = lua.find(value);
        ASSERT_NE(it, lua.end()) << name;
        EXPECT_EQ(it->second, name);
    }
}

TEST(dissector_statuses, the_reader_sees_a_table_that_is_there_and_not_one_that_is_not) {
    const std::string lua = "local t = { [1] = \"a\", [0x10] = \"b\", [-1] = \"c\" }\nlocal u = 2\n";
    EXPECT_EQ(lua_table(lua, "t"), (names{{1, "a"}, {16, "b"}, {-1, "c"}}));
    EXPECT_TRUE(lua_table(lua, "v").empty());
    EXPECT_FALSE(dissector_text().empty()) << SNMPD_DISSECTOR_LUA;
}

}  // namespace
