/*
 * Builds the table that both benchmark programs walk: for each exported function, a setup step and
 * two calls, one into the library and one into its base_ counterpart, with identical arguments.
 * The calls are lambdas without captures; what they need lives in file-level constants and slots,
 * so the returned vector stays usable after pairs() returns. Control runs through setup first,
 * which overwrites the global answers of the fast transport, and then through either side. Without
 * that step a call would meet the answers left by the pair before it. Both sides write to the same
 * slots, so the calls of a pair must not run at the same time.
 */
#include "pairs.hpp"

#include <cstring>

#include "baseline.h"
#include "fast_transport.hpp"
#include "snmpd_client.h"

namespace bench {
namespace {

// The arguments both sides pass.
constexpr mts_handle handle = 0x42;
// Both sides get the same pointers, so string handling costs them the same input. The lengths
// belong to the measurement: changing a literal can change the counts of the pairs that pass it,
// and results from before and after no longer compare.
const char* const feature = "feature_name_16c";
const char* const tag = "tag_8chr";
const char* const mib = "asap_mib_12c";
const char* const trap_group = "trap_group_16ch";
const char* const trap_name = "trap_name_16char";
const char* const user = "operator";
const char* const passwd1 = "password_one";
const char* const passwd2 = "password_two";
const snmpd_lock_owner owner{{1, 2}};

// Output slots shared by several pairs. They are never reset between calls, so a value found here
// may come from an earlier pair.
std::uint32_t token_slot;
std::uint32_t status_slot;
// Passed to the call that reads the system information and later handed to the one that sets it,
// so the second sends whatever the record holds by then, apart from info_type.
snmp_sys_info sys_info;
snmp_counter_cache_params params;
// Its pair passes sizeof change_time as the expected size, and its setup announces a payload of 8
// bytes; resize one and the other has to follow.
unsigned char change_time[8];
mts_msg parsed_reply;  // the fast transport gives it a payload whose status word is at offset 8

// Replaces all four answers at once, so nothing of an earlier setup survives. For example,
// answer(0, 848) means result 0, an 848-byte reply buffer and the default 16-byte payload, while
// answer(0, 0, 12) means no reply buffer and a 12-byte payload, just enough for a status word at
// offset 8 (8 + 4 = 12).
void answer(std::int32_t result, std::size_t reply_size = 0, std::uint32_t payload_size = 16) {
    // The values are matched by position, so their order has to follow the fields of fast_answers.
    answers = {result, reply_size, payload_size, true};
}

}  // namespace

std::vector<pair> pairs() {
    // The message is cleared on every call of pairs(), since the two parsing pairs hand it over
    // directly, without a receive that would fill it first.
    std::memset(&parsed_reply, 0, sizeof parsed_reply);
    // Shared by the entries that need only success: result 0 and no reply buffer. Each entry
    // stores its own copy.
    const auto plain = [] { answer(0); };
    return {
        {"snmp_register_feature_async_parse_reply", [] { answer(0, 0, 12); },
         [] { return snmp_register_feature_async_parse_reply(&parsed_reply, &status_slot); },
         [] { return base_snmp_register_feature_async_parse_reply(&parsed_reply, &status_slot); }},
        {"snmp_proto_sap_map_parse_reply", [] { answer(0, 0, 12); },
         [] { return snmp_proto_sap_map_parse_reply(&parsed_reply); },
         [] { return base_snmp_proto_sap_map_parse_reply(&parsed_reply); }},
        {"snmp_register_feature", plain, [] { return snmp_register_feature(handle, feature); },
         [] { return base_snmp_register_feature(handle, feature); }},
        {"snmp_register_feature_async", plain,
         [] { return snmp_register_feature_async(handle, feature, &token_slot); },
         [] { return base_snmp_register_feature_async(handle, feature, &token_slot); }},
        {"_snmp_deregister_feature (asynchronous, forced)", plain,
         [] { return _snmp_deregister_feature(handle, feature, 1, &token_slot, 1); },
         [] { return base_snmp_deregister_feature_common(handle, feature, 1, &token_slot, 1); }},
        {"snmp_deregister_feature", plain, [] { return snmp_deregister_feature(handle, feature); },
         [] { return base_snmp_deregister_feature(handle, feature); }},
        {"snmp_deregister_feature_async", plain,
         [] { return snmp_deregister_feature_async(handle, feature, &token_slot); },
         [] { return base_snmp_deregister_feature_async(handle, feature, &token_slot); }},
        {"snmp_force_deregister_feature", plain, [] { return snmp_force_deregister_feature(handle, feature); },
         [] { return base_snmp_force_deregister_feature(handle, feature); }},
        {"snmp_force_deregister_feature_async", plain,
         [] { return snmp_force_deregister_feature_async(handle, feature, &token_slot); },
         [] { return base_snmp_force_deregister_feature_async(handle, feature, &token_slot); }},
        {"snmp_register_proto_instance_sap_map", plain,
         [] { return snmp_register_proto_instance_sap_map(handle, feature, tag, 7); },
         [] { return base_snmp_register_proto_instance_sap_map(handle, feature, tag, 7); }},
        {"snmp_deregister_proto_instance_sap_map", plain,
         [] { return snmp_deregister_proto_instance_sap_map(handle, feature, tag); },
         [] { return base_snmp_deregister_proto_instance_sap_map(handle, feature, tag); }},
        {"snmp_register_proto_sap_map_async", plain,
         [] { return snmp_register_proto_sap_map_async(handle, feature, tag, 7, &token_slot); },
         [] { return base_snmp_register_proto_sap_map_async(handle, feature, tag, 7, &token_slot); }},
        {"snmp_deregister_proto_sap_map_async", plain,
         [] { return snmp_deregister_proto_sap_map_async(handle, feature, tag, &token_slot); },
         [] { return base_snmp_deregister_proto_sap_map_async(handle, feature, tag, &token_slot); }},
        {"snmp_load_asap_mib", plain, [] { return snmp_load_asap_mib(handle, mib); },
         [] { return base_snmp_load_asap_mib(handle, mib); }},
        {"snmp_unload_asap_mib", plain, [] { return snmp_unload_asap_mib(handle, mib); },
         [] { return base_snmp_unload_asap_mib(handle, mib); }},
        {"snmp_get_trap_status (848-byte reply)", [] { answer(0, 848); },
         [] { return snmp_get_trap_status(handle, trap_group, trap_name, &status_slot); },
         [] { return base_snmp_get_trap_status(handle, trap_group, trap_name, &status_slot); }},
        {"snmp_get_sys_info (1032-byte reply)", [] { answer(0, 1032); },
         [] { return snmp_get_sys_info(handle, &sys_info); },
         [] { return base_snmp_get_sys_info(handle, &sys_info); }},
        {"snmp_set_sys_info", plain,
         [] {
             // Set inside the call because the record is shared with the reading pair, which may
             // have changed it.
             sys_info.info_type = 1;
             return snmp_set_sys_info(handle, &sys_info);
         },
         [] {
             // The same store as on the library side, so that both send the same record and a
             // timing carries the same extra cost twice.
             sys_info.info_type = 1;
             return base_snmp_set_sys_info(handle, &sys_info);
         }},
        {"snmp_update_user_passwd", plain, [] { return snmp_update_user_passwd(handle, user, passwd1, passwd2); },
         [] { return base_snmp_update_user_passwd(handle, user, passwd1, passwd2); }},
        {"snmp_if_common_role_user_not_assigned", plain,
         [] { return snmp_if_common_role_user_not_assigned(user, handle); },
         [] { return base_snmp_if_common_role_user_not_assigned(user, handle); }},
        {"snmpd_conf_lock_unlock_req", plain, [] { return snmpd_conf_lock_unlock_req(handle, 1, &owner); },
         [] { return base_snmpd_conf_lock_unlock_req(handle, 1, &owner); }},
        {"snmpd_conf_lock", plain, [] { return snmpd_conf_lock(handle, &owner); },
         [] { return base_snmpd_conf_lock(handle, &owner); }},
        {"snmpd_conf_unlock", plain, [] { return snmpd_conf_unlock(handle, &owner); },
         [] { return base_snmpd_conf_unlock(handle, &owner); }},
        {"snmp_get_counter_cache_params", [] { answer(0, 0, 16); },
         [] { return snmp_get_counter_cache_params(handle, &params); },
         [] { return base_snmp_get_counter_cache_params(handle, &params); }},
        {"snmp_get_mgmt_conf_last_change_time", [] { answer(0, 0, 8); },
         [] { return snmp_get_mgmt_conf_last_change_time(handle, change_time, sizeof change_time); },
         [] { return base_snmp_get_mgmt_conf_last_change_time(handle, change_time, sizeof change_time); }},
    };
}

}  // namespace bench
