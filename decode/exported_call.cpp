// The library's requests by the export that sends each: one row per
// export, matched on the call, the opcode, the kind and at most one
// decoded field.
#include "exported_call.hpp"

#include <cstring>

#include "constants.hpp"

namespace snmpd::decode {
namespace {

using namespace snmpd::frame;

constexpr std::uint32_t ANY = 0xFFFFFFFFu;

struct export_row {
    transport_fn fn;
    std::uint32_t opcode;
    std::uint32_t kind;  // ANY: not looked at
    std::uint32_t value;
    const char* field;  // null: none looked at
    const char* name;
};

constexpr transport_fn sync = transport_fn::cmi_req_resp;
constexpr transport_fn async = transport_fn::cmi_send_request;
constexpr transport_fn direct = transport_fn::mts_send;

// The deregistrations are named by the public wrappers of
// _snmp_deregister_feature, which the force word tells apart.
constexpr export_row exports[] = {
    {sync, SNMP_OPC_FEATURE_REG, SNMP_OP_SET, 0, nullptr, "snmp_register_feature"},
    {sync, SNMP_OPC_FEATURE_REG, SNMP_OP_DELETE, 0, "force", "snmp_deregister_feature"},
    {sync, SNMP_OPC_FEATURE_REG, SNMP_OP_DELETE, 1, "force", "snmp_force_deregister_feature"},
    {async, SNMP_OPC_FEATURE_REG, SNMP_OP_SET, 0, nullptr, "snmp_register_feature_async"},
    {async, SNMP_OPC_FEATURE_REG, SNMP_OP_DELETE, 0, "force", "snmp_deregister_feature_async"},
    {async, SNMP_OPC_FEATURE_REG, SNMP_OP_DELETE, 1, "force", "snmp_force_deregister_feature_async"},
    {sync, SNMP_OPC_DAEMON_REQ, SNMP_OP_SET, SNMPD_REQ_PROTO_SAP_MAP, "subcommand",
     "snmp_register_proto_instance_sap_map"},
    {sync, SNMP_OPC_DAEMON_REQ, SNMP_OP_DELETE, SNMPD_REQ_PROTO_SAP_MAP, "subcommand",
     "snmp_deregister_proto_instance_sap_map"},
    {async, SNMP_OPC_DAEMON_REQ, SNMP_OP_SET, SNMPD_REQ_PROTO_SAP_MAP, "subcommand",
     "snmp_register_proto_sap_map_async"},
    {async, SNMP_OPC_DAEMON_REQ, SNMP_OP_DELETE, SNMPD_REQ_PROTO_SAP_MAP, "subcommand",
     "snmp_deregister_proto_sap_map_async"},
    {sync, SNMP_OPC_DAEMON_REQ, SNMP_OP_SET, SNMPD_REQ_ASAP_MIB, "subcommand", "snmp_load_asap_mib"},
    {sync, SNMP_OPC_DAEMON_REQ, SNMP_OP_DELETE, SNMPD_REQ_ASAP_MIB, "subcommand", "snmp_unload_asap_mib"},
    {sync, SNMP_OPC_DAEMON_REQ, SNMP_OP_GET, SNMPD_REQ_TRAP_STATUS, "subcommand", "snmp_get_trap_status"},
    {sync, SNMP_OPC_SYS_INFO, SNMP_OP_GET, 0, nullptr, "snmp_get_sys_info"},
    {sync, SNMP_OPC_SYS_INFO, SNMP_OP_SET, 0, nullptr, "snmp_set_sys_info"},
    {sync, SNMP_OPC_USER_PASSWD, SNMP_OP_SET, 0, nullptr, "snmp_update_user_passwd"},
    {sync, SNMP_OPC_ROLE_USER, SNMP_OP_SET, 0, nullptr, "snmp_if_common_role_user_not_assigned"},
    {sync, SNMP_OPC_CONF_LOCK, SNMP_OP_SET, 1, "lock", "snmpd_conf_lock"},
    {sync, SNMP_OPC_CONF_LOCK, SNMP_OP_SET, 0, "lock", "snmpd_conf_unlock"},
    {sync, SNMP_OPC_CONF_LOCK, SNMP_OP_SET, 0, nullptr, "snmpd_conf_lock_unlock_req"},
    {direct, SNMP_OPC_COUNTER_CACHE_PARAMS, ANY, 0, nullptr, "snmp_get_counter_cache_params"},
    {direct, SNMP_OPC_MGMT_CONF_CHANGE_TIME, ANY, 0, nullptr, "snmp_get_mgmt_conf_last_change_time"},
};

bool field_is(const record& rec, const char* name, std::uint32_t value) {
    for (std::size_t i = 0; i < rec.count; ++i) {
        const field& f = rec.item[i];
        if (f.type == value_type::number && std::strcmp(f.name, name) == 0) return f.number == value;
    }
    return false;
}

}  // namespace

const char* exported_call_name(transport_fn fn, std::uint32_t opcode, std::uint32_t kind, const record& request) {
    for (const export_row& row : exports) {
        if (row.fn != fn || row.opcode != opcode || (row.kind != ANY && row.kind != kind)) continue;
        if (row.field == nullptr || field_is(request, row.field, row.value)) return row.name;
    }
    return nullptr;
}

}  // namespace snmpd::decode
