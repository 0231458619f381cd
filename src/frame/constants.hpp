// Destination, operation kinds, opcodes, subcommands and fixed values of the
// daemon protocol.
#pragma once

#include <cstddef>
#include <cstdint>

namespace snmpd::frame {

// Destination.
inline constexpr std::uint32_t SNMPD_SAP = 28;
inline constexpr std::uint32_t SNMPD_NODE_REQ = 0xFE000000u;
inline constexpr std::uint32_t SNMPD_NODE_QUERY = 0xFE000001u;

// Operation kinds.
inline constexpr std::uint32_t SNMP_OP_GET = 1;
inline constexpr std::uint32_t SNMP_OP_SET = 3;
inline constexpr std::uint32_t SNMP_OP_DELETE = 4;

// Opcodes.
inline constexpr std::uint32_t SNMP_OPC_USER_PASSWD = 1811;
inline constexpr std::uint32_t SNMP_OPC_SYS_INFO = 1812;
inline constexpr std::uint32_t SNMP_OPC_MGMT_CONF_CHANGE_TIME = 1823;
inline constexpr std::uint32_t SNMP_OPC_CONF_LOCK = 1830;
inline constexpr std::uint32_t SNMP_OPC_COUNTER_CACHE_PARAMS = 3180;
inline constexpr std::uint32_t SNMP_OPC_ROLE_USER = 4851;
inline constexpr std::uint32_t SNMP_OPC_FEATURE_REG = 4852;
inline constexpr std::uint32_t SNMP_OPC_DAEMON_REQ = 4858;

// Subcommands of SNMP_OPC_DAEMON_REQ.
inline constexpr std::uint32_t SNMPD_REQ_PROTO_SAP_MAP = 4;
inline constexpr std::uint32_t SNMPD_REQ_TRAP_STATUS = 29;
inline constexpr std::uint32_t SNMPD_REQ_ASAP_MIB = 45;

// Time-outs, in the transport's unit.
inline constexpr std::uint32_t TIMEOUT_REGISTER = 20;
inline constexpr std::uint32_t TIMEOUT_DEREGISTER = 10;
inline constexpr std::uint32_t TIMEOUT_SAP_MAP = 10;
inline constexpr std::uint32_t TIMEOUT_ASAP_MIB = 20;
inline constexpr std::uint32_t TIMEOUT_TRAP_STATUS = 10;
inline constexpr std::uint32_t TIMEOUT_SYS_INFO = 4;
inline constexpr std::uint32_t TIMEOUT_USER = 4;
inline constexpr std::uint32_t TIMEOUT_LOCK = 25;
inline constexpr std::uint32_t TIMEOUT_UNLOCK = 2;

// The two registrations that retry make this many attempts in all.
inline constexpr int REGISTER_ATTEMPTS = 3;

// The transport's result when it did not take or did not deliver a request
// (mts_send_request: not sent; mts_cmi_req_resp: not delivered). Not a
// library status: the library turns it into SNMP_STATUS_NOT_DELIVERED
// (0x40490009) or SNMP_STATUS_FAILED, or passes it on, as each function says.
inline constexpr std::int32_t TRANSPORT_REFUSED = -1;

// Field bounds.
inline constexpr std::size_t FEATURE_NAME_MAX = 254;
inline constexpr std::size_t SAP_MAP_NAME_MAX = 32;
inline constexpr std::size_t MIB_NAME_MAX = 32;
inline constexpr std::size_t TRAP_GROUP_MAX = 63;
inline constexpr std::size_t TRAP_NAME_MAX = 255;
inline constexpr std::size_t USER_NAME_MAX = 31;
inline constexpr std::size_t PASSWD_MIN = 8;
inline constexpr std::size_t PASSWD_MAX = 80;
// snmp_sys_info's info_type: 0 to this.
inline constexpr std::uint32_t SYS_INFO_TYPE_MAX = 2;

// Direct queries.
inline constexpr std::uint32_t COUNTER_CACHE_PAYLOAD = 16;

}  // namespace snmpd::frame
