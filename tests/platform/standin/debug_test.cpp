// MTS_SOCKET_DEBUG=1 (set for this program): the stand-in says the mode
// that answers, an endpoint it opens in-process, and each knob or fault
// rule that acted on a request, one line each on standard error.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "case_table.hpp"
#include "fd_capture.hpp"
#include "mts_sim.hpp"
#include "mts_socket.h"
#include "mts_standin.hpp"
#include "mts_transport.h"
#include "snmpd_client.h"

namespace snmpd_test {
namespace {

struct debug_case {
    // Names the case in the test's output; the table index alone would not tell which row failed.
    const char* label;
    // Returns void because a failed ASSERT_ macro leaves its function with a bare return. It ends
    // only the act: the test body still goes on to look for the line.
    std::function<void()> act;
    // Searched for as a substring, so a row may give just the tail of a line, as the endpoint row
    // does.
    std::string said;  // the whole line
};

class stand_in_debug : public ::testing::TestWithParam<debug_case> {};

using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it

// Each act begins with mts_sim::reset(), so a row runs in simulated mode with no knob or rule left
// from another row and passes on its own under a test filter.
const debug_case cases[] = {
    {"a_knob_keeps_a_request_back",
     [] {
         mts_sim::reset();
         ASSERT_TRUE(mts_sim::fail_next_requests(1));
         EXPECT_EQ(snmp_load_asap_mib(1, "M"), -1);
     },
     "libmts_standin: opcode 4858: not delivered (knob fail_next_requests or unreachable)\n"},
    {"a_rule_keeps_a_request_back",
     [] {
         mts_sim::reset();
         ASSERT_EQ(mts_sim::set_faults("4858:undelivered"), "");
         EXPECT_EQ(snmp_load_asap_mib(1, "M"), -1);
     },
     "libmts_standin: opcode 4858: not delivered (a fault rule)\n"},
    {"a_rule_answers_a_status",
     [] {
         mts_sim::reset();
         ASSERT_EQ(mts_sim::set_faults("4858:status=0x5D000003"), "");
         // The rule's status comes back as the function's own return value; 0x5D000003 is below
         // 0x80000000, so it stays positive as an int32_t.
         EXPECT_EQ(snmp_load_asap_mib(1, "M"), 0x5D000003);
     },
     "libmts_standin: opcode 4858: a fault rule answers status 0x5D000003\n"},
    {"a_rule_loses_a_reply",
     [] {
         mts_sim::reset();
         ASSERT_EQ(mts_sim::set_faults("4858:lost"), "");
         static_cast<void>(snmp_load_asap_mib(1, "M"));
     },
     "libmts_standin: opcode 4858: a fault rule loses the reply\n"},
    {"a_rule_cuts_a_reply_short",
     [] {
         mts_sim::reset();
         ASSERT_EQ(mts_sim::set_faults("4858:short=4"), "");
         static_cast<void>(snmp_load_asap_mib(1, "M"));
     },
     "libmts_standin: opcode 4858: a fault rule cuts the reply 4 bytes short\n"},
    {"a_knob_loses_a_reply",
     [] {
         mts_sim::reset();
         ASSERT_TRUE(mts_sim::lose_next_replies(1));
         std::uint32_t token = 0;
         // The request itself is delivered, so the call returns 0; only the reply is lost, and the
         // debug line is where this row sees it.
         EXPECT_EQ(snmp_register_feature_async(1, "lost", &token), 0);
     },
     "libmts_standin: opcode 4852: knob lose_next_replies loses the reply\n"},
    {"a_knob_resizes_a_reply",
     [] {
         mts_sim::reset();
         mts_sim::set_trap_status("g", "t", 1);
         // The argument is a signed change in size, not a new size: -4 takes four bytes off the
         // reply, and the line prints the sign.
         ASSERT_TRUE(mts_sim::resize_next_reply(-4));
         std::uint32_t status = 0;
         static_cast<void>(snmp_get_trap_status(1, "g", "t", &status));
     },
     "libmts_standin: opcode 4858: knob resize_next_reply changes the reply by -4 bytes\n"},
    {"a_knob_fails_a_heartbeat",
     [] {
         mts_sim::reset();
         ASSERT_TRUE(mts_sim::fail_next_heartbeats(1));
         EXPECT_EQ(sysmgr_heartbeat(0), 1);
     },
     "libmts_standin: sysmgr_heartbeat: knob fail_next_heartbeats fails it\n"},
    {"the_mode_changes",
     [] {
         mts_sim::reset();
         EXPECT_EQ(snmp_load_asap_mib(1, "M"), 0);
         // Switches from simulated to scripted mode. The call before it was answered by the
         // simulated daemon, so the call after it is the first in the new mode and brings the
         // line.
         mts_standin::reset();
         EXPECT_EQ(snmp_load_asap_mib(1, "M"), 0);
     },
     "libmts_standin: answering in scripted mode\n"},
    {"an_endpoint_opens_in_process",
     [] {
         mts_sim::reset();
         // The socket transport's results for the same arguments.
         EXPECT_EQ(mts_socket_open(""), -EINVAL);
         EXPECT_EQ(mts_socket_open(std::string(200, 'a').c_str()), -ENAMETOOLONG);
         // The path need not exist, since the endpoint is opened in-process; a positive handle is
         // success and a negative errno value is failure.
         const mts_handle h = mts_socket_open("/nowhere/sock");
         EXPECT_GT(h, 0);
         EXPECT_EQ(mts_socket_close(h), 0);
         // The first close gave the handle up, so a second one is refused rather than ignored.
         EXPECT_EQ(mts_socket_close(h), -EBADF);
     },
     "is in-process (simulated); no socket is used\n"},
};

TEST_P(stand_in_debug, says_what_acted_on_a_request) {
    const debug_case& c = GetParam();
    const std::string said = written_to(STDERR_FILENO, c.act);
    // Not an equality: the capture can also hold other lines, such as the one that tells the mode.
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    // Clears the row's knob or rule, and leaves scripted mode after the row that ends in it.
    mts_sim::reset();
}

INSTANTIATE_TEST_SUITE_P(lines, stand_in_debug, ::testing::ValuesIn(cases), case_label{});

// Nothing acted: nothing said.
TEST(stand_in_debug_quiet, a_plain_request_says_nothing_once_the_mode_was_said) {
    mts_sim::reset();
    // Takes up the mode line if one is due, so that the second capture can be compared with an
    // empty string. It also registers the feature that the next call removes.
    static_cast<void>(written_to(STDERR_FILENO, [] { EXPECT_EQ(snmp_register_feature(1, "said"), 0); }));
    EXPECT_EQ(written_to(STDERR_FILENO, [] { EXPECT_EQ(snmp_deregister_feature(1, "said"), 0); }), "");
}

}  // namespace
}  // namespace snmpd_test
