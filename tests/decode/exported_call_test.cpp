// Each export of the library, called against the scripted stand-in: the
// request it hands the transport is named after it, so that the timeline
// shows which function a feature called.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "exported_call.hpp"
#include "transport_fixture.hpp"

namespace snmpd_test {
namespace {

namespace dc = snmpd::decode;

struct export_case {
    const char* label;
    // Takes no arguments and returns nothing, so that calls with different signatures and
    // out-parameters fit one table.
    std::function<void()> call;
    const char* name;
};

// Kept at namespace scope so that the captureless lambdas below can take its address.
const snmpd_lock_owner owner{{1, 2}};

const export_case export_cases[] = {
    {"register", [] { (void)snmp_register_feature(test_handle, "demo"); }, "snmp_register_feature"},
    {"deregister", [] { (void)snmp_deregister_feature(test_handle, "demo"); }, "snmp_deregister_feature"},
    {"force_deregister", [] { (void)snmp_force_deregister_feature(test_handle, "demo"); },
     "snmp_force_deregister_feature"},
    {"register_async",
     [] {
         // The async calls need somewhere to put a token; its value is not checked, because the
         // test looks only at the request.
         std::uint32_t token = 0;
         (void)snmp_register_feature_async(test_handle, "demo", &token);
     },
     "snmp_register_feature_async"},
    {"deregister_async",
     [] {
         std::uint32_t token = 0;
         (void)snmp_deregister_feature_async(test_handle, "demo", &token);
     },
     "snmp_deregister_feature_async"},
    {"force_deregister_async",
     [] {
         std::uint32_t token = 0;
         (void)snmp_force_deregister_feature_async(test_handle, "demo", &token);
     },
     "snmp_force_deregister_feature_async"},
    {"sap_map", [] { (void)snmp_register_proto_instance_sap_map(test_handle, "demo", "t", 5); },
     "snmp_register_proto_instance_sap_map"},
    {"sap_unmap", [] { (void)snmp_deregister_proto_instance_sap_map(test_handle, "demo", "t"); },
     "snmp_deregister_proto_instance_sap_map"},
    {"sap_map_async",
     [] {
         std::uint32_t token = 0;
         (void)snmp_register_proto_sap_map_async(test_handle, "demo", "t", 5, &token);
     },
     "snmp_register_proto_sap_map_async"},
    {"sap_unmap_async",
     [] {
         std::uint32_t token = 0;
         (void)snmp_deregister_proto_sap_map_async(test_handle, "demo", "t", &token);
     },
     "snmp_deregister_proto_sap_map_async"},
    {"load_mib", [] { (void)snmp_load_asap_mib(test_handle, "M"); }, "snmp_load_asap_mib"},
    {"unload_mib", [] { (void)snmp_unload_asap_mib(test_handle, "M"); }, "snmp_unload_asap_mib"},
    {"trap_status",
     [] {
         std::uint32_t status = 0;
         (void)snmp_get_trap_status(test_handle, "g", "n", &status);
     },
     "snmp_get_trap_status"},
    {"get_sys_info",
     [] {
         snmp_sys_info info{};
         (void)snmp_get_sys_info(test_handle, &info);
     },
     "snmp_get_sys_info"},
    {"set_sys_info",
     [] {
         // Value-initialised, so the struct handed to the set call has defined contents.
         snmp_sys_info info{};
         (void)snmp_set_sys_info(test_handle, &info);
     },
     "snmp_set_sys_info"},
    {"passwd", [] { (void)snmp_update_user_passwd(test_handle, "u", "secret-one", "secret-two"); },
     "snmp_update_user_passwd"},
    {"role_user", [] { (void)snmp_if_common_role_user_not_assigned("u", test_handle); },
     "snmp_if_common_role_user_not_assigned"},
    {"lock", [] { (void)snmpd_conf_lock(test_handle, &owner); }, "snmpd_conf_lock"},
    {"unlock", [] { (void)snmpd_conf_unlock(test_handle, &owner); }, "snmpd_conf_unlock"},
    {"lock_unlock_other_word", [] { (void)snmpd_conf_lock_unlock_req(test_handle, 7, &owner); },
     "snmpd_conf_lock_unlock_req"},
    {"counter_cache",
     [] {
         snmp_counter_cache_params params{};
         (void)snmp_get_counter_cache_params(test_handle, &params);
     },
     "snmp_get_counter_cache_params"},
    {"change_time",
     [] {
         unsigned char buf[8];
         (void)snmp_get_mgmt_conf_last_change_time(test_handle, buf, sizeof buf);
     },
     "snmp_get_mgmt_conf_last_change_time"},
};

// Adds the parameter through WithParamInterface because the fixture already brings in
// testing::Test; TestWithParam would add that base a second time.
class exported_call : public transport_test, public ::testing::WithParamInterface<export_case> {};

dc::transport_fn decoder_fn(fn f) {
    switch (f) {
        case fn::cmi_req_resp: return dc::transport_fn::cmi_req_resp;
        case fn::cmi_send_request: return dc::transport_fn::cmi_send_request;
        default: return dc::transport_fn::mts_send;
    }
}

TEST_P(exported_call, names_the_request_it_sends) {
    GetParam().call();
    // Held in a named local because c refers to an element inside it.
    const auto log = mts_standin::calls();
    ASSERT_FALSE(log.empty());
    // Only the first entry is judged; transport calls that the function makes afterwards do not
    // count.
    const mts_standin::call& c = log.front();
    ASSERT_TRUE(c.function == fn::cmi_req_resp || c.function == fn::cmi_send_request ||
                c.function == fn::mts_send);
    dc::record request{};
    dc::decode_request(decoder_fn(c.function), c.opcode, c.op_kind, c.payload.data(), c.payload.size(), request);
    const char* name = dc::exported_call_name(decoder_fn(c.function), c.opcode, c.op_kind, request);
    // Null means that no name was found, so stopping here keeps that failure apart from a wrong
    // name.
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(decode, exported_call, ::testing::ValuesIn(export_cases), case_label{});

TEST(exported_call_name, a_request_the_library_does_not_make_has_none) {
    // An empty record is enough here, as the function, code and kind must already rule a name out.
    const dc::record none{};
    EXPECT_EQ(dc::exported_call_name(dc::transport_fn::cmi_req_resp, 9999, 3, none), nullptr);
    // Code 4852 with kind 3 is a feature request when sent through cmi_req_resp. This line changes
    // only the function and the next only the kind, and either change must lose the name.
    EXPECT_EQ(dc::exported_call_name(dc::transport_fn::mts_send, 4852, 3, none), nullptr);
    EXPECT_EQ(dc::exported_call_name(dc::transport_fn::cmi_req_resp, 4852, 1, none), nullptr);
}

}  // namespace
}  // namespace snmpd_test
