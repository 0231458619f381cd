#include "exported_calls.hpp"

#include <cstring>

#include "mts_standin.hpp"
#include "transport_fixture.hpp"

namespace snmpd_test {
namespace {

constexpr std::int32_t not_delivered = -1;

// A reply to an asynchronous request carrying the daemon's status 5.
bytes async_reply() {
    bytes b = zeros(12);
    // The status is the big-endian word at offset 8, the last of the 12 bytes; both parse_reply
    // entries expect 5 back.
    put_be32(b, 8, 5);
    return b;
}

bytes counter_payload() {
    bytes b = zeros(16);
    // The four big-endian words are 0x01020304, 0x02040608, 0x0306090C and 0x04080C10. They all
    // differ, so a word read from the wrong place shows; the entries below check the last one.
    for (std::uint32_t i = 0; i < 4; ++i) put_be32(b, std::size_t{4} * i, 0x01020304u * (i + 1));
    return b;
}

void no_script(mts_handle /*handle*/) {}

// Three undelivered attempts, each heart-beat failing: the ERROR line and
// three WARNING lines are printed.
void undelivered_three_times(mts_handle /*handle*/) {
    // Each turn queues one failed request and one heart-beat answer, so three attempts use up both
    // queues and nothing is left for a later call.
    for (int i = 0; i < 3; ++i) {
        mts_standin::push_req_resp({not_delivered, std::nullopt});
        mts_standin::push_heartbeat(1);
    }
}

// A match is 0, so several checks can be joined with | and the concurrency test can add the
// results up: a sum of 0 means no mismatch.
int is(std::int32_t result, std::int32_t expected) { return result == expected ? 0 : 1; }

}  // namespace

void set_default_reply() {
    // One record serves different requests: the word at offset 0 is the info_type that the
    // snmp_get_sys_info entry expects, and the word at offset 844 is the status that the
    // snmp_get_trap_status entry expects.
    bytes reply = zeros(1032);
    put_be32(reply, 0, 1);
    put_be32(reply, 844, 7);
    mts_standin::set_default_req_resp({0, reply});
}

std::vector<exported_call> exported_calls() {
    // Static, so that the lambdas can name these pointers without capturing them and may still use
    // them after this function has returned.
    static const char* const feature = "stack-feature";
    static const char* const tag = "stack-tag";
    return {
        {"snmp_register_feature_async_parse_reply", no_script,
         [](mts_handle handle) {
             mts_msg reply = mts_standin::make_message(async_reply());
             std::uint32_t status = 0;
             const int bad = is(snmp_register_feature_async_parse_reply(&reply, &status), 0) |
                             is(static_cast<std::int32_t>(status), 5);
             // The library only parses the message, so the entry that made it drops it; otherwise
             // live_messages() would not be back at 0 when the tests check it.
             mts_drop(handle, &reply);
             return bad;
         }},
        {"snmp_proto_sap_map_parse_reply", no_script,
         [](mts_handle handle) {
             mts_msg reply = mts_standin::make_message(async_reply());
             // Here the daemon's status is the return value itself, so the expected result is 5
             // and not 0.
             const int bad = is(snmp_proto_sap_map_parse_reply(&reply), 5);
             mts_drop(handle, &reply);
             return bad;
         }},
        {"snmp_register_feature", no_script,
         [](mts_handle handle) { return is(snmp_register_feature(handle, feature), 0); }},
        {"snmp_register_feature_undelivered", undelivered_three_times,
         [](mts_handle handle) { return is(snmp_register_feature(handle, feature), -1); }, false},
        {"snmp_register_feature_async", no_script,
         [](mts_handle handle) {
             std::uint32_t token = 0;
             return is(snmp_register_feature_async(handle, feature, &token), 0) | (token == 0 ? 1 : 0);
         }},
        {"_snmp_deregister_feature", no_script,
         [](mts_handle handle) {
             std::uint32_t token = 0;
             return is(_snmp_deregister_feature(handle, feature, 1, &token, 1), 0) | (token == 0 ? 1 : 0);
         }},
        {"snmp_deregister_feature", no_script,
         [](mts_handle handle) { return is(snmp_deregister_feature(handle, feature), 0); }},
        {"snmp_deregister_feature_async", no_script,
         [](mts_handle handle) {
             std::uint32_t token = 0;
             return is(snmp_deregister_feature_async(handle, feature, &token), 0) | (token == 0 ? 1 : 0);
         }},
        {"snmp_force_deregister_feature", no_script,
         [](mts_handle handle) { return is(snmp_force_deregister_feature(handle, feature), 0); }},
        {"snmp_force_deregister_feature_async", no_script,
         [](mts_handle handle) {
             std::uint32_t token = 0;
             return is(snmp_force_deregister_feature_async(handle, feature, &token), 0) | (token == 0 ? 1 : 0);
         }},
        {"snmp_register_proto_instance_sap_map", no_script,
         [](mts_handle handle) { return is(snmp_register_proto_instance_sap_map(handle, feature, tag, 42), 0); }},
        {"snmp_register_proto_instance_sap_map_undelivered", undelivered_three_times,
         [](mts_handle handle) {
             // The same three failures as for snmp_register_feature, but this function's result is
             // checked against SNMP_STATUS_NOT_DELIVERED. The false below keeps the entry out of
             // the concurrency test, where another thread's request could take a queued failure.
             return is(snmp_register_proto_instance_sap_map(handle, feature, tag, 42), SNMP_STATUS_NOT_DELIVERED);
         },
         false},
        {"snmp_deregister_proto_instance_sap_map", no_script,
         [](mts_handle handle) { return is(snmp_deregister_proto_instance_sap_map(handle, feature, tag), 0); }},
        {"snmp_register_proto_sap_map_async", no_script,
         [](mts_handle handle) {
             std::uint32_t token = 0;
             return is(snmp_register_proto_sap_map_async(handle, feature, tag, 42, &token), 0) |
                    (token == 0 ? 1 : 0);
         }},
        {"snmp_deregister_proto_sap_map_async", no_script,
         [](mts_handle handle) {
             std::uint32_t token = 0;
             return is(snmp_deregister_proto_sap_map_async(handle, feature, tag, &token), 0) |
                    (token == 0 ? 1 : 0);
         }},
        {"snmp_load_asap_mib", no_script,
         [](mts_handle handle) { return is(snmp_load_asap_mib(handle, "ASAP-MIB"), 0); }},
        {"snmp_unload_asap_mib", no_script,
         [](mts_handle handle) { return is(snmp_unload_asap_mib(handle, "ASAP-MIB"), 0); }},
        {"snmp_get_trap_status", no_script,
         [](mts_handle handle) {
             std::uint32_t status = 0;
             return is(snmp_get_trap_status(handle, "group", "name", &status), 0) |
                    is(static_cast<std::int32_t>(status), 7);
         }},
        {"snmp_get_sys_info", no_script,
         [](mts_handle handle) {
             snmp_sys_info info;
             // Zeroed first, so an info_type of 1 afterwards can only have been written by the
             // call.
             std::memset(&info, 0, sizeof info);
             std::uint32_t info_type = 0;
             const int bad = is(snmp_get_sys_info(handle, &info), 0);
             // The type is the first four bytes of the structure, copied out as a host-order
             // integer; the default reply holds it big-endian, so a little-endian host sees 1 only
             // after conversion.
             std::memcpy(&info_type, &info, sizeof info_type);
             return bad | is(static_cast<std::int32_t>(info_type), 1);
         }},
        {"snmp_set_sys_info", no_script,
         [](mts_handle handle) {
             snmp_sys_info info;
             std::memset(&info, 0, sizeof info);
             const std::uint32_t info_type = 2;
             // Puts type 2 in the first four bytes and leaves the rest zero, so the request is
             // built from known bytes.
             std::memcpy(&info, &info_type, sizeof info_type);
             return is(snmp_set_sys_info(handle, &info), 0);
         }},
        {"snmp_update_user_passwd", no_script,
         [](mts_handle handle) {
             return is(snmp_update_user_passwd(handle, "operator", "password-1", "password-2"), 0);
         }},
        {"snmp_if_common_role_user_not_assigned", no_script,
         [](mts_handle handle) { return is(snmp_if_common_role_user_not_assigned("operator", handle), 0); }},
        {"snmpd_conf_lock_unlock_req", no_script,
         [](mts_handle handle) {
             const snmpd_lock_owner owner{{1, 2}};
             return is(snmpd_conf_lock_unlock_req(handle, 1, &owner), 0);
         }},
        {"snmpd_conf_lock", no_script,
         [](mts_handle handle) {
             const snmpd_lock_owner owner{{1, 2}};
             return is(snmpd_conf_lock(handle, &owner), 0);
         }},
        {"snmpd_conf_unlock", no_script,
         [](mts_handle handle) {
             const snmpd_lock_owner owner{{1, 2}};
             return is(snmpd_conf_unlock(handle, &owner), 0);
         }},
        {"snmp_get_counter_cache_params",
         [](mts_handle) {
             // One answer for the one receive of this call. Threads may take each other's answers
             // from the shared queue, but the entries that push here all push the same payload, so
             // it does not matter whose answer a call gets and the entry can stay concurrent.
             mts_standin::push_recv({0, counter_payload(), std::nullopt, 0});
         },
         [](mts_handle handle) {
             snmp_counter_cache_params params{};
             const int bad = is(snmp_get_counter_cache_params(handle, &params), 0);
             // The last word is compared as a number, 0x04080C10, so its bytes must have been put
             // in host order.
             return bad | (params.value[3] == 0x01020304u * 4 ? 0 : 1);
         }},
        {"snmp_get_mgmt_conf_last_change_time",
         [](mts_handle) {
             mts_standin::push_recv({0, counter_payload(), std::nullopt, 0});
         },
         [](mts_handle handle) {
             unsigned char buf[16] = {};
             const int bad = is(snmp_get_mgmt_conf_last_change_time(handle, buf, sizeof buf), 0);
             // This buffer is checked as raw bytes: 0x10 is the low byte of 0x04080C10, the last
             // of the 16, so the copy must have reached the end in the reply's own byte order.
             return bad | (buf[15] == 0x10 ? 0 : 1);
         }},
        {"snmp_get_mgmt_conf_last_change_time_big_packet",
         [](mts_handle) {
             mts_standin::push_recv({0, counter_payload(), std::nullopt, 0});
         },
         [](mts_handle handle) {
             // Half the size of the 16-byte reply, so the call must refuse it with -1. It also
             // prints the big-packet line, which the concurrency test counts once a round for each
             // thread.
             unsigned char buf[8] = {};
             return is(snmp_get_mgmt_conf_last_change_time(handle, buf, sizeof buf), -1);
         }},
    };
}

}  // namespace snmpd_test
