// The stand-in's call log through the decoder: each logged call as one line
// of the tracer's text, request fields decoded, passwords masked.
#include <string>
#include <vector>

#include "transport_fixture.hpp"

namespace snmpd_test {
namespace {

using describe_test = transport_test;

// Keeps the log's order, so a test can check the sequence of calls by index as well as their text.
std::vector<std::string> described() {
    std::vector<std::string> lines;
    for (const mts_standin::call& c : mts_standin::calls()) lines.push_back(mts_standin::describe(c));
    return lines;
}

TEST_F(describe_test, synchronous_request_and_heartbeat) {
    ASSERT_EQ(snmp_register_feature(test_handle, "demo"), 0);
    // One registration logs two calls, the request and then a heart-beat; comparing the whole
    // vector also fails on an extra call or a changed order.
    EXPECT_EQ(described(),
              (std::vector<std::string>{
                  "cmi_req_resp opcode=SNMP_OPC_FEATURE_REG(4852) kind=SNMP_OP_SET(3) length=260 str1=\"\" "
                  "str2=\"\" sap=28 handle=4660 timeout=20 request=snmp_feature_req{name=\"demo\" force=0} "
                  "result=0(SNMP_STATUS_SUCCESS)",
                  "sysmgr_heartbeat arg=0 result=0",
              }));
}

TEST_F(describe_test, passwords_are_masked) {
    ASSERT_EQ(snmp_update_user_passwd(test_handle, "alice", "Secret-One-1", "Secret-Two-2"), 0);
    const std::vector<std::string> lines = described();
    // A password update is logged as one call, with no heart-beat after it. The assertion also
    // guards the indexing below.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("request=snmp_user_passwd_req{user_name=\"alice\" passwd1=*** passwd2=***}"),
              std::string::npos)
        << lines[0];
    // Both passwords contain "Secret", so one search covers the two.
    EXPECT_EQ(lines[0].find("Secret"), std::string::npos);
    EXPECT_NE(lines[0].find(" reply=none"), std::string::npos) << lines[0];
}

TEST_F(describe_test, direct_query) {
    // Queued before the query that consumes it: result 0, a payload of 16 zero bytes, no separate
    // reported size and no token of its own. The 16 comes back as the payload size in the log.
    mts_standin::push_recv({0, bytes(16, 0), std::nullopt, 0});
    snmp_counter_cache_params params{};
    ASSERT_EQ(snmp_get_counter_cache_params(test_handle, &params), 0);
    const std::vector<std::string> lines = described();
    // The direct path takes seven calls, from the send to the drop. Stopping here on another count
    // keeps the indexes up to 6 in range.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0],
              "mts_send opcode=SNMP_OPC_COUNTER_CACHE_PARAMS(3180) length=0 node=0xFE000001 sap=28 "
              "handle=4660 request=none result=0(SNMP_STATUS_SUCCESS)");
    EXPECT_EQ(lines[1], "mts_rr_token_get result=1");
    // The token read from the sent message, 1 in the line before, is the one the receive asks for;
    // this ties the reply to its request.
    EXPECT_EQ(lines[2], "mts_recv handle=4660 token=1 result=0(SNMP_STATUS_SUCCESS)");
    EXPECT_EQ(lines[3], "mts_payload_size result=16");
    // The drop comes last, after the reply's size has been asked for, so the message is still held
    // while it is read.
    EXPECT_EQ(lines[6], "mts_drop handle=4660");
}

}  // namespace
}  // namespace snmpd_test
