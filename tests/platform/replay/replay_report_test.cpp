// The one replay report: each divergence said once, what follows the first
// one said in one line, a request sent early named with the way to pass
// it, counts that add up, and those counts read back from the text as
// snmpd-replay and snmpd-simctl read them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_builder.hpp"
#include "case_table.hpp"
#include "constants.hpp"
#include "library_records.hpp"
#include "replay.hpp"

namespace {

using namespace replay_test;
using namespace snmpd::frame;
using mts_replay::order;
using ::testing::HasSubstr;

// A feature's registrations by name: a letter a registration of that
// name, 'H' a heart-beat.
mts_replay::request request_of(char c) {
    mts_replay::request r;
    if (c == 'H') {
        r.function = transport_fn::sysmgr_heartbeat;
        return r;
    }
    r.function = transport_fn::cmi_req_resp;
    r.opcode = SNMP_OPC_FEATURE_REG;
    r.kind = SNMP_OP_SET;
    r.payload = registration((std::string("feature-") + c).c_str());
    return r;
}

struct report_case {
    const char* label;
    const char* recorded;
    const char* sent;
    order replay_order;
    const char* counts;
    std::vector<const char*> has;  // lines or parts the report holds
    std::size_t mismatch_lines;
    std::size_t unused_lines;
};

const report_case report_cases[] = {
    {"AllMatched",
     "abcH",
     "abcH",
     order::strict,
     "recorded: 4 = 4 matched + 0 changed + 0 out of order + 0 not sent",
     {"no divergence\n"},
     0,
     0},
    // One request sent before three others: said once, with the hint; the
    // three still match in their order and the moved one is not "not sent".
    {"OneSentEarly",
     "abcde",
     "dabce",
     order::strict,
     "recorded: 5 = 4 matched + 0 changed + 1 out of order + 0 not sent",
     {"mismatch: request sent out of order: cmi_req_resp", "name=\"feature-d\"",
      "  packet 4, sent 3 requests early (expected next: packet 1); `--order content` matches it\n",
      "diverged: 0 requests not in the capture (0 changed in place of a recorded one, 0 sent in addition), 1 "
      "sent "
      "out of order, 0 receives not in the capture, 0 recorded requests not sent\n"},
     1,
     0},
    {"SentEarlyPassesInContentOrder",
     "abcde",
     "dabce",
     order::content,
     "recorded: 5 = 5 matched + 0 changed + 0 out of order + 0 not sent",
     {"no divergence\n"},
     0,
     0},
    // A changed request, after which the feature stopped: the changed one
    // is reported with its fields, and the rest that follows from it in
    // one line, not one fault each.
    {"WhatFollowsTheFirstMismatchOnce",
     "abcdef",
     "aX",
     order::strict,
     "recorded: 6 = 1 matched + 1 changed + 0 out of order + 4 not sent",
     {"  expected next (packet 2): cmi_req_resp", "    name: recorded \"feature-b\", now \"feature-X\"\n",
      "unused: 4 recorded requests not sent after the mismatch at packet 2 (packets 3 to 6), the first: packet "
      "3: "
      "cmi_req_resp"},
     1,
     1},
    // Not sent with nothing diverging before: each named.
    {"NotSentBeforeAnyMismatch",
     "abc",
     "a",
     order::strict,
     "recorded: 3 = 1 matched + 0 changed + 0 out of order + 2 not sent",
     {"unused: packet 2: cmi_req_resp", "unused: packet 3: cmi_req_resp",
      "diverged: 0 requests not in the capture (0 changed in place of a recorded one, 0 sent in addition), 0 "
      "sent "
      "out of order, 0 receives not in the capture, 2 recorded requests not sent\n"},
     0,
     2},
    // A request of another function in addition: the expected one is
    // still there for the next request.
    {"SentInAddition",
     "aHb",
     "aHHb",
     order::strict,
     "recorded: 3 = 3 matched + 0 changed + 0 out of order + 0 not sent",
     {"mismatch: request not in the capture: sysmgr_heartbeat arg=0\n",
      "diverged: 1 requests not in the capture (0 changed in place of a recorded one, 1 sent in addition)"},
     1,
     0},
    // Content order: the nearest recorded request is where it diverged;
    // unused requests before it are named one by one.
    {"ContentOrderUnusedBeforeTheMismatch",
     "HaHb",
     "aX",
     order::content,
     "recorded: 4 = 1 matched + 0 changed + 0 out of order + 3 not sent",
     {"  nearest recorded (packet 4): ", "unused: packet 1: sysmgr_heartbeat",
      "unused: packet 3: sysmgr_heartbeat", "unused: packet 4: cmi_req_resp"},
     1,
     3},
};

using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it

class replay_report : public ::testing::TestWithParam<report_case> {};

TEST_P(replay_report, SaysEachDivergenceOnceAndCountsThatAddUp) {
    const report_case& c = GetParam();
    capture_builder built;
    for (const char* p = c.recorded; *p != '\0'; ++p) {
        if (*p == 'H')
            built.heartbeat(0, 0);
        else
            built.req_resp(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, request_of(*p).payload, 0);
    }
    mts_replay::capture recorded;
    std::string error;
    ASSERT_TRUE(mts_replay::read_capture(built.file().data(), built.file().size(), recorded, error)) << error;
    mts_replay::session session(std::move(recorded), c.replay_order);
    for (const char* p = c.sent; *p != '\0'; ++p) static_cast<void>(session.answer(request_of(*p)));

    const std::string report = mts_replay::format_report(session);
    EXPECT_THAT("\n" + report, HasSubstr(std::string("\n") + c.counts + "\n")) << report;
    for (const char* part : c.has) EXPECT_THAT(report, HasSubstr(part)) << report;
    std::size_t mismatches = 0;
    std::size_t unused = 0;
    for (std::size_t at = 0; at < report.size(); at = report.find('\n', at) + 1) {
        mismatches += report.compare(at, 10, "mismatch: ") == 0 ? 1U : 0U;
        unused += report.compare(at, 8, "unused: ") == 0 ? 1U : 0U;
    }
    EXPECT_EQ(mismatches, c.mismatch_lines) << report;
    EXPECT_EQ(unused, c.unused_lines) << report;

    // Read back as the tools read it: the same counts, and the verdict.
    const auto counts = mts_replay::read_report_counts(report);
    ASSERT_TRUE(counts.has_value()) << report;
    const mts_replay::report_counts want = mts_replay::counts_of(session);
    EXPECT_TRUE(want.adds_up());
    EXPECT_EQ(counts->recorded, want.recorded);
    EXPECT_EQ(counts->matched, want.matched);
    EXPECT_EQ(counts->not_sent, want.not_sent);
    EXPECT_EQ(counts->not_in_capture, want.not_in_capture);
    EXPECT_EQ(counts->out_of_order, want.out_of_order);
    EXPECT_EQ(counts->diverged(), ("\n" + report).find("\nno divergence\n") == std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(cases, replay_report, ::testing::ValuesIn(report_cases), snmpd_test::case_label{});

// A report whose counts are missing, do not add up or disagree with its
// verdict concludes nothing: the tools then exit 2, never 0.
struct unreadable_case {
    const char* label;
    const char* report;
};

const unreadable_case unreadable_cases[] = {
    {"Empty", ""},
    {"ErrorOnly", "error: MTS_STANDIN_REPLAY_ORDER is neither strict nor content: x\n"},
    {"CountsWithoutVerdict", "recorded: 2 = 2 matched + 0 changed + 0 out of order + 0 not sent\n"},
    {"CountsDoNotAddUp", "recorded: 3 = 2 matched + 0 changed + 0 out of order + 0 not sent\nno divergence\n"},
    {"NoDivergenceWithRequestsNotSent",
     "recorded: 2 = 1 matched + 0 changed + 0 out of order + 1 not sent\nno divergence\n"},
    {"DivergedLineDisagrees",
     "recorded: 2 = 1 matched + 0 changed + 0 out of order + 1 not sent\ndiverged: 0 requests not in the capture "
     "(0 "
     "changed in place of a recorded one, 0 sent in addition), 0 sent out of order, 0 receives not in the "
     "capture, 5 "
     "recorded requests not sent\n"},
};

class unreadable_report : public ::testing::TestWithParam<unreadable_case> {};

TEST_P(unreadable_report, GivesNoCounts) {
    EXPECT_FALSE(mts_replay::read_report_counts(GetParam().report).has_value());
}

INSTANTIATE_TEST_SUITE_P(cases, unreadable_report, ::testing::ValuesIn(unreadable_cases),
                         snmpd_test::case_label{});

}  // namespace
