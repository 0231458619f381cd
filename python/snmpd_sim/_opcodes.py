# Generated at build time from decode/snmpd_decode.hpp's opcodes: do not edit.
OPCODES = {
    "SNMP_OPC_USER_PASSWD": 1811,
    "SNMP_OPC_SYS_INFO": 1812,
    "SNMP_OPC_MGMT_CONF_CHANGE_TIME": 1823,
    "SNMP_OPC_CONF_LOCK": 1830,
    "SNMP_OPC_COUNTER_CACHE_PARAMS": 3180,
    "SNMP_OPC_ROLE_USER": 4851,
    "SNMP_OPC_FEATURE_REG": 4852,
    "SNMP_OPC_DAEMON_REQ": 4858,
}
