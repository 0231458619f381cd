// The stand-in's types print by field in a failure message, through the
// installed printers, not as the object's bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "case_table.hpp"
#include "mts_sim.hpp"
#include "mts_standin.hpp"
#include "mts_standin_gtest.hpp"

namespace {

using ::testing::PrintToString;

struct printed_case {
    const char* label;
    // Text already made by PrintToString when the table is built, which lets rows for unrelated
    // types share one struct and one test.
    std::string printed;
    const char* expected;
};

using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it

// Sets only the fields the expected line shows. The length is marked as given but not assigned,
// which is why the line ends in length=0.
mts_standin::call logged_registration() {
    mts_standin::call c;
    c.function = mts_standin::fn::cmi_req_resp;
    c.opcode = 4852;
    c.op_kind = 3;
    c.length_given = true;
    return c;
}

// Control characters and quotes in names come out escaped, and payloads as a byte count: a reply
// of 12 bytes prints as "12 bytes". The braces around the vector and the parentheses around the
// optional are GoogleTest's own, with the installed printer used for the element inside. In the
// replay report the mismatch "m\n" carries its own line break and the printer adds another, hence
// the blank line before "unused:".
const printed_case printed_cases[] = {
    {"SapMap", PrintToString(mts_sim::sap_map{"demo", "tag\x01\"", 28}),
     R"(sap_map{feature="demo" tag="tag\x01\"" sap_id=28})"},
    {"SapMapsInAMatcher", PrintToString(std::vector<mts_sim::sap_map>{{"a", "b", 1}}),
     R"({ sap_map{feature="a" tag="b" sap_id=1} })"},
    {"Function", PrintToString(mts_standin::fn::mts_recv), "mts_recv"},
    {"Order", PrintToString(mts_standin::replay_order::content), "content"},
    {"Call", PrintToString(logged_registration()),
     "cmi_req_resp opcode=SNMP_OPC_FEATURE_REG(4852) kind=SNMP_OP_SET(3) length=0"},
    {"Drop", PrintToString(mts_standin::drop{7, nullptr, 3, true}), "drop{handle=7 message=3 already dropped}"},
    {"ReqRespAnswer", PrintToString(mts_standin::req_resp_answer{5, mts_standin::bytes(12)}),
     "req_resp_answer{result=5 reply=12 bytes}"},
    {"SendAnswer", PrintToString(mts_standin::send_answer{-1, 9u, false}),
     "send_answer{result=-1 token=9 fill=no}"},
    {"RecvAnswer", PrintToString(mts_standin::recv_answer{0, std::nullopt, 16u, 4}),
     "recv_answer{result=0 payload=none reported_size=16 token=4}"},
    {"ReplayReport", PrintToString(mts_standin::replay_report{true, 3, 2, {"m\n"}, {"packet 5: x"}, 1, 1}),
     "replay_report{active recorded=3 used=2 (matched 1, changed 1) mismatches=1 unused=1}\n  mismatch: m\n\n  "
     "unused: packet 5: x"},
    {"Destination", PrintToString(mts_addr{0xFE000000u, 28}), "mts_addr{node=0xFE000000 sap=28}"},
    {"OptionalDestination", PrintToString(std::optional<mts_addr>(mts_addr{1, 2})),
     "(mts_addr{node=0x00000001 sap=2})"},
    {"ReceiveOptions", PrintToString(mts_recv_opts{{1, 0, 5, 77, 0, 0, 0, 0, 0, 0}}),
     "mts_recv_opts{1 0 5 77 0 0 0 0 0 0}"},
};

class printed : public ::testing::TestWithParam<printed_case> {};

// A substring is enough to tell the printers from GoogleTest's fallback, which dumps an object's
// bytes and would hold none of these field names. Text around the expected piece is not checked.
TEST_P(printed, shows_the_fields) { EXPECT_THAT(GetParam().printed, ::testing::HasSubstr(GetParam().expected)); }

INSTANTIATE_TEST_SUITE_P(cases, printed, ::testing::ValuesIn(printed_cases), snmpd_test::case_label{});

}  // namespace
