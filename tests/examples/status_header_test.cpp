// The one table of status names, as C (snmpd_client_status.h and its alias
// in snmpd_client_util.h), C++ (snmpd_client.hpp) and the stand-in see it,
// and the simulated daemon's own statuses beside it.
#include "snmpd_client_status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "mts_sim.h"
#include "mts_sim_status.h"
#include "snmpd_client.hpp"
#include "snmpd_client_util.h"

namespace {

struct named_status {
    std::int32_t value;  // written out, not taken from the macros
    const char* name;
};

// Comparing a macro with itself would prove nothing, so a value changed in the header fails here
// until this row is changed too. A new library code needs a row, or no test covers it.
constexpr named_status library_codes[] = {
    {0, "SNMP_STATUS_SUCCESS"},
    {0x40490001, "SNMP_STATUS_INVALID_ARGUMENT"},
    {0x40490002, "SNMP_STATUS_NO_RESPONSE"},
    {0x40490004, "SNMP_STATUS_PASSWD_TOO_LONG"},
    {0x40490005, "SNMP_STATUS_PASSWD_TOO_SHORT"},
    {0x40490006, "SNMP_STATUS_NO_USER_NAME"},
    {0x40490009, "SNMP_STATUS_NOT_DELIVERED"},
    {0x4049001B, "SNMP_STATUS_NO_LOCK_OWNER"},
    {0x40490062, "SNMP_STATUS_INVALID_REGISTRATION"},
    {0x00490001, "SNMP_STATUS_NO_MEMORY"},
    {-1, "SNMP_STATUS_FAILED"},
    {3, "SNMP_STATUS_NO_PAYLOAD"},
};

// Success has no row here: it belongs to the library's table, and the first test requires
// mts_sim_own_status_name to return null for it.
constexpr named_status daemon_codes[] = {
    {0x5D000001, "MTS_SIM_EXISTS"},         {0x5D000002, "MTS_SIM_NOT_FOUND"},
    {0x5D000003, "MTS_SIM_BUSY"},           {0x5D000004, "MTS_SIM_NOT_OWNER"},
    {0x5D000005, "MTS_SIM_NOT_LOCKED"},     {0x5D000006, "MTS_SIM_BAD_LENGTH"},
    {0x5D000007, "MTS_SIM_BAD_SUBCOMMAND"}, {0x5D000008, "MTS_SIM_BAD_OP_KIND"},
    {0x5D000009, "MTS_SIM_BAD_NAME"},       {0x5D00000A, "MTS_SIM_BAD_VALUE"},
    {0x5D00000B, "MTS_SIM_BAD_OPCODE"},     {0x5D00000C, "MTS_SIM_FULL"},
    {-110, "MTS_SIM_RECV_TIMEOUT"},         {0x5E000001, "MTS_SIM_WIRE_SHORT"},
    {0x5E000002, "MTS_SIM_WIRE_MAGIC"},     {0x5E000003, "MTS_SIM_WIRE_VERSION"},
    {0x5E000004, "MTS_SIM_WIRE_LENGTH"},    {0x5E000005, "MTS_SIM_WIRE_KIND"},
    {0x5E000006, "MTS_SIM_WIRE_STRING"},    {0x5E000007, "MTS_SIM_WIRE_FLAGS"},
    {0x5E000008, "MTS_SIM_WIRE_CONTROL"},   {0x5E000009, "MTS_SIM_WIRE_LIMIT"},
    {0x5E00000A, "MTS_SIM_WIRE_TOKEN"},     {-71, "MTS_SIM_REPLAY_NO_MATCH"},
    {-9, "MTS_SOCKET_BAD_HANDLE"},          {-22, "MTS_SOCKET_INVALID"},
    {-24, "MTS_SOCKET_NO_HANDLE"},          {-36, "MTS_SOCKET_PATH_TOO_LONG"},
    {-107, "MTS_SOCKET_NOT_CONNECTED"},
};

// What the socket transport returns is the negated errno its comments name.
constexpr std::pair<std::int32_t, int> socket_errno[] = {
    {MTS_SOCKET_BAD_HANDLE, EBADF},       {MTS_SOCKET_INVALID, EINVAL},
    {MTS_SOCKET_NO_HANDLE, EMFILE},       {MTS_SOCKET_PATH_TOO_LONG, ENAMETOOLONG},
    {MTS_SOCKET_NOT_CONNECTED, ENOTCONN}, {MTS_SIM_RECV_TIMEOUT, ETIMEDOUT},
};

// Values no table names: a daemon's own 5, a gap among the library's codes.
constexpr std::int32_t unnamed[] = {5, 0x40490003, 0x5D000000, 0x5D00000D, 0x5E00000B};

TEST(status_names, every_library_code_has_its_c_name_in_c_and_cpp) {
    for (const auto& c : library_codes) {
        // Stops at the first nameless code and prints its number, since there is no name to report
        // it by.
        ASSERT_NE(snmp_status_name(c.value), nullptr) << c.value;
        EXPECT_STREQ(snmp_status_name(c.value), c.name);
        EXPECT_STREQ(snmp_util_status_name(c.value), c.name);
        EXPECT_STREQ(snmpd::name(snmpd::to_status(c.value)), c.name);
        // The conversion to the C++ status and back must not change the value.
        EXPECT_EQ(snmpd::value(snmpd::to_status(c.value)), c.value);
        EXPECT_EQ(mts_sim_own_status_name(c.value), nullptr) << c.name;
    }
    // Evaluated by the compiler, so name() and to_status() have to stay usable in constant
    // expressions, also for a value such as 5 that has no name.
    static_assert(snmpd::name(snmpd::status::not_delivered)[0] == 'S');
    static_assert(snmpd::name(snmpd::to_status(5)) == nullptr);
}

TEST(status_names, the_simulated_daemons_own_codes_are_not_the_librarys) {
    for (const auto& c : daemon_codes) {
        ASSERT_NE(mts_sim_own_status_name(c.value), nullptr) << c.value;
        EXPECT_STREQ(mts_sim_own_status_name(c.value), c.name);
        EXPECT_EQ(snmp_status_name(c.value), nullptr) << c.name;
        EXPECT_EQ(snmpd::name(snmpd::to_status(c.value)), nullptr) << c.name;
    }
}

TEST(status_names, the_socket_transports_results_are_its_negated_errno_values) {
    // The daemon table fixes these results as plain numbers, such as -9 for MTS_SOCKET_BAD_HANDLE.
    // This compares the macros with the platform's own errno constants, so the two tests together
    // hold only where EBADF is 9.
    for (const auto& [status, error] : socket_errno) EXPECT_EQ(status, -error) << mts_sim_own_status_name(status);
}

TEST(status_names, values_of_no_table_have_no_name) {
    // The values sit at the edges of the tables: 0x40490003 falls between two library codes,
    // 0x5D000000 lies just below the first daemon code, and 0x5D00000D and 0x5E00000B lie just
    // past the last of their ranges.
    for (const std::int32_t v : unnamed) {
        EXPECT_EQ(snmp_status_name(v), nullptr) << v;
        EXPECT_EQ(snmp_util_status_name(v), nullptr) << v;
        EXPECT_EQ(snmpd::name(snmpd::to_status(v)), nullptr) << v;
        EXPECT_EQ(mts_sim_own_status_name(v), nullptr) << v;
        EXPECT_EQ(mts_sim_status_name(v), nullptr) << v;
    }
}

// The stand-in's export names both, success by the library's one name.
TEST(status_names, the_standin_names_every_status_it_answers_with_one_name_for_success) {
    // Needed because the daemon table has no row for success, so neither loop below would notice
    // MTS_SIM_OK drifting from the library's value.
    EXPECT_EQ(MTS_SIM_OK, SNMP_STATUS_SUCCESS);
    for (const auto& c : library_codes) EXPECT_STREQ(mts_sim_status_name(c.value), c.name);
    for (const auto& c : daemon_codes) EXPECT_STREQ(mts_sim_status_name(c.value), c.name);
}

}  // namespace
