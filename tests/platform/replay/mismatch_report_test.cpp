// What replay says about a request the capture lacks: the request, the
// nearest recorded one (in each order, with its tie-breaks) and exactly the
// fields that differ, for records that share their fields, hold other
// fields or none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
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
using mts_replay::request;

// Builds the request directly, without a client call, so a case can pair an opcode with a payload
// the library would not send, such as an empty one.
request req_resp(std::uint32_t opcode, std::uint32_t kind, bytes payload) {
    request r;
    r.function = transport_fn::cmi_req_resp;
    r.opcode = opcode;
    r.kind = kind;
    r.payload = std::move(payload);
    return r;
}

request heartbeat(std::int32_t arg) {
    request r;
    r.function = transport_fn::sysmgr_heartbeat;
    r.heartbeat_arg = arg;
    return r;
}

// The expected text of a registration up to its type name; the cases append the braces with the
// fields. The length stays 260 whatever the name, since the record has a fixed size: "demo" and
// "demo-feature" both give it.
const char* const registration_line =
    "cmi_req_resp opcode=4852 SNMP_OPC_FEATURE_REG kind=3 SNMP_OP_SET length=260 snmp_feature_req";

// Both callbacks run in the test body and not while the table is initialised, so the client calls
// behind registration() and the other record builders wait until gtest runs the case.
struct report_case {
    const char* label;
    order replay_order;
    std::function<void(capture_builder&)> recorded;
    std::function<std::vector<request>()> sent;  // the last one matches nothing
    std::string report;                          // the whole report of the last one
};

using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it

// The reports are compared whole, so a changed word, a field listed in another order or a missing
// last newline fails the case. Packet numbers count from 1, and a req_resp without a reply or a
// heart-beat adds one packet.
const report_case report_cases[] = {
    {"OnlyTheChangedFieldIsListed", order::strict,
     [](capture_builder& c) { c.req_resp(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, registration("demo-feature"), 0); },
     [] {
         // The names differ in their last letter. The force field is 0 on both sides and so must
         // not appear among the differences.
         return std::vector<request>{req_resp(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, registration("demo-featurf"))};
     },
     std::string("request not in the capture: ") + registration_line +
         "{name=\"demo-featurf\" force=0}\n"
         "  expected next (packet 1): " +
         registration_line +
         "{name=\"demo-feature\" force=0}\n"
         "    name: recorded \"demo-feature\", now \"demo-featurf\"\n"},
    {"TheRecordedMatchHasFewerFields", order::strict,
     [](capture_builder& c) { c.req_resp(SNMP_OPC_DAEMON_REQ, SNMP_OP_SET, mib_load("mib-a"), 0); },
     [] {
         // Both records are snmpd_req of 848 bytes, but subcommands 4 and 45 fill different
         // fields. The differences follow the fields of the request sent, then those that the
         // recorded one alone holds, which puts mib_name last here.
         return std::vector<request>{
             req_resp(SNMP_OPC_DAEMON_REQ, SNMP_OP_SET, sap_map_registration("feat", "tag", 28))};
     },
     "request not in the capture: cmi_req_resp opcode=4858 SNMP_OPC_DAEMON_REQ kind=3 SNMP_OP_SET length=848 "
     "snmpd_req{subcommand=4 feature=\"feat\" tag=\"tag\" sap_id=28}\n"
     "  expected next (packet 1): cmi_req_resp opcode=4858 SNMP_OPC_DAEMON_REQ kind=3 SNMP_OP_SET length=848 "
     "snmpd_req{subcommand=45 mib_name=\"mib-a\"}\n"
     "    subcommand: recorded 45, now 4\n"
     "    feature: recorded none, now \"feat\"\n"
     "    tag: recorded none, now \"tag\"\n"
     "    sap_id: recorded none, now 28\n"
     "    mib_name: recorded \"mib-a\", now none\n"},
    {"TheRequestHasFewerFields", order::strict,
     [](capture_builder& c) {
         // The previous case turned round. The text "feat" is in both records, as feature in one
         // and mib_name in the other; fields are paired by name, so it still counts as two
         // differences.
         c.req_resp(SNMP_OPC_DAEMON_REQ, SNMP_OP_SET, sap_map_registration("feat", "tag", 28), 0);
     },
     [] { return std::vector<request>{req_resp(SNMP_OPC_DAEMON_REQ, SNMP_OP_SET, mib_load("feat"))}; },
     "request not in the capture: cmi_req_resp opcode=4858 SNMP_OPC_DAEMON_REQ kind=3 SNMP_OP_SET length=848 "
     "snmpd_req{subcommand=45 mib_name=\"feat\"}\n"
     "  expected next (packet 1): cmi_req_resp opcode=4858 SNMP_OPC_DAEMON_REQ kind=3 SNMP_OP_SET length=848 "
     "snmpd_req{subcommand=4 feature=\"feat\" tag=\"tag\" sap_id=28}\n"
     "    subcommand: recorded 4, now 45\n"
     "    mib_name: recorded none, now \"feat\"\n"
     "    feature: recorded \"feat\", now none\n"
     "    tag: recorded \"tag\", now none\n"
     "    sap_id: recorded 28, now none\n"},
    {"ARecordOfNoTypeAndItsLength", order::strict,
     [](capture_builder& c) { c.req_resp(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, registration("demo"), 0); },
     [] { return std::vector<request>{req_resp(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, {})}; },
     std::string("request not in the capture: cmi_req_resp opcode=4852 SNMP_OPC_FEATURE_REG kind=3 SNMP_OP_SET "
                 "length=0 none\n"
                 "  expected next (packet 1): ") +
         registration_line +
         "{name=\"demo\" force=0}\n"
         "    length: recorded 260, now 0\n"
         "    record: recorded snmp_feature_req, now none\n"},
    {"ContentOrderNamesTheNearestUnused", order::content,
     [](capture_builder& c) {
         // Packet 1 holds the very name that is sent, but with another kind. The report must still
         // choose packet 3, so an equal kind outweighs an equal name.
         c.req_resp(SNMP_OPC_FEATURE_REG, SNMP_OP_DELETE, registration("alpha-onx"), 0);
         // The kind is equal here but the name has nothing in common with the one sent, so taking
         // the first record of the right kind would wrongly give packet 2.
         c.req_resp(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, registration("bbbbbbbbbbbb"), 0);
         c.req_resp(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, registration("alpha-one"), 0);
     },
     [] { return std::vector<request>{req_resp(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, registration("alpha-onx"))}; },
     std::string("request not in the capture: ") + registration_line +
         "{name=\"alpha-onx\" force=0}\n"
         "  nearest recorded (packet 3): " +
         registration_line +
         "{name=\"alpha-one\" force=0}\n"
         "    name: recorded \"alpha-one\", now \"alpha-onx\"\n"},
    {"ContentOrderTieGoesToTheFirstRecorded", order::content,
     [](capture_builder& c) {
         // Both recorded names differ from "aaaa-z" in one last letter and are equally near, so
         // the lower packet number decides.
         c.req_resp(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, registration("aaaa-x"), 0);
         c.req_resp(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, registration("aaaa-y"), 0);
     },
     [] { return std::vector<request>{req_resp(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, registration("aaaa-z"))}; },
     std::string("request not in the capture: ") + registration_line +
         "{name=\"aaaa-z\" force=0}\n"
         "  nearest recorded (packet 1): " +
         registration_line +
         "{name=\"aaaa-x\" force=0}\n"
         "    name: recorded \"aaaa-x\", now \"aaaa-z\"\n"},
    {"AHeartbeatOnceTooOftenStrict", order::strict, [](capture_builder& c) { c.heartbeat(7, 0).heartbeat(0, 0); },
     [] {
         // The first two requests use up both records in their order. The third equals packet 2,
         // which is named although it is used, and no field lines follow because nothing differs.
         return std::vector<request>{heartbeat(7), heartbeat(0), heartbeat(0)};
     },
     "request not in the capture: sysmgr_heartbeat arg=0\n"
     "  nearest recorded, already used (packet 2): sysmgr_heartbeat arg=0\n"},
    {"AHeartbeatOnceTooOftenContent", order::content,
     [](capture_builder& c) { c.heartbeat(7, 0).heartbeat(0, 0); },
     [] {
         // The reverse of the recorded order: 0 takes packet 2 and 7 takes packet 1. The extra 0
         // must again point to packet 2, its equal, and not to the record used last.
         return std::vector<request>{heartbeat(0), heartbeat(7), heartbeat(0)};
     },
     "request not in the capture: sysmgr_heartbeat arg=0\n"
     "  nearest recorded, already used (packet 2): sysmgr_heartbeat arg=0\n"},
};

class mismatch_report : public ::testing::TestWithParam<report_case> {};

// The recorded side goes through the capture bytes and the reader, so the packet numbers in the
// report are those the reader gave.
TEST_P(mismatch_report, names_the_nearest_recorded_request_and_what_differs) {
    const report_case& c = GetParam();
    capture_builder built;
    c.recorded(built);
    mts_replay::capture recorded;
    std::string error;
    ASSERT_TRUE(mts_replay::read_capture(built.file().data(), built.file().size(), recorded, error)) << error;
    mts_replay::session session(std::move(recorded), c.replay_order);
    const std::vector<request> sent = c.sent();
    // Requests before the last must find their answer, or the report below would be about the
    // wrong one. Writing i + 1 < size() avoids the wrap of size() - 1 on an empty list, though
    // back() still needs one request.
    for (std::size_t i = 0; i + 1 < sent.size(); ++i) ASSERT_NE(session.answer(sent[i]), nullptr) << i;
    EXPECT_EQ(session.answer(sent.back()), nullptr);
    // Fatal, because the next line indexes the list.
    ASSERT_EQ(session.mismatches().size(), 1u);
    EXPECT_EQ(session.mismatches()[0], c.report);
}

INSTANTIATE_TEST_SUITE_P(cases, mismatch_report, ::testing::ValuesIn(report_cases), snmpd_test::case_label{});

}  // namespace
