// Every name call_function gives (call_log.hpp): the library functions
// that send a request of their own, and the heart-beat. A header of its
// own, with nothing else in it, so that the program writing the Python
// package's constants (python/constants.cpp) compiles it alone.
#pragma once

#include <string_view>

namespace sim_core {

inline constexpr std::string_view CALL_FUNCTIONS[] = {
    "snmp_register_feature",
    "snmp_register_feature_async",
    "snmp_deregister_feature",
    "snmp_deregister_feature_async",
    "snmp_force_deregister_feature",
    "snmp_force_deregister_feature_async",
    "snmp_register_proto_instance_sap_map",
    "snmp_deregister_proto_instance_sap_map",
    "snmp_register_proto_sap_map_async",
    "snmp_deregister_proto_sap_map_async",
    "snmp_load_asap_mib",
    "snmp_unload_asap_mib",
    "snmp_get_trap_status",
    "snmp_get_sys_info",
    "snmp_set_sys_info",
    "snmp_update_user_passwd",
    "snmp_if_common_role_user_not_assigned",
    "snmpd_conf_lock",
    "snmpd_conf_unlock",
    "snmpd_conf_lock_unlock_req",
    "snmp_get_counter_cache_params",
    "snmp_get_mgmt_conf_last_change_time",
    "sysmgr_heartbeat",
};

}  // namespace sim_core
