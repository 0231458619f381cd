/* Compile-time checks of the public records and constants as a C or C++
 * compiler of a caller sees them; included after the headers under test. */
#ifndef HEADER_CHECKS_H
#define HEADER_CHECKS_H

#include <stddef.h>

#define HC_CAT2(a, b)  a##b
#define HC_CAT(a, b)   HC_CAT2(a, b)
/* A negative array size is a compile error in C99 and C++ alike. */
#define HC_CHECK(cond) typedef char HC_CAT(header_check_, __LINE__)[(cond) ? 1 : -1]

#ifdef SNMPD_CLIENT_H
HC_CHECK(sizeof(mts_handle) == 4);
HC_CHECK((mts_handle)-1 < 0);
HC_CHECK(sizeof(snmp_sys_info) == 1032);
HC_CHECK(offsetof(snmp_sys_info, info_type) == 0);
/* Alignment 1: the record may lie at any address. */
struct hc_sys_info_probe {
    char c;
    snmp_sys_info info;
};
HC_CHECK(offsetof(struct hc_sys_info_probe, info) == 1);
HC_CHECK(sizeof(snmp_counter_cache_params) == 16);
HC_CHECK(sizeof(snmpd_lock_owner) == 8);

/* The version macros: usable by the preprocessor, and the number to
 * compare is made of the three parts. */
#if !defined(SNMPD_CLIENT_VERSION) || SNMPD_CLIENT_VERSION < 10000
#error "SNMPD_CLIENT_VERSION missing or below 1.0.0"
#endif
HC_CHECK(SNMPD_CLIENT_VERSION ==
         SNMPD_CLIENT_VERSION_MAJOR * 10000 + SNMPD_CLIENT_VERSION_MINOR * 100 + SNMPD_CLIENT_VERSION_PATCH);
HC_CHECK(SNMPD_CLIENT_VERSION_MINOR < 100 && SNMPD_CLIENT_VERSION_PATCH < 100);

HC_CHECK(SNMP_STATUS_SUCCESS == 0);
HC_CHECK(SNMP_STATUS_INVALID_ARGUMENT == 0x40490001);
HC_CHECK(SNMP_STATUS_NO_RESPONSE == 0x40490002);
HC_CHECK(SNMP_STATUS_PASSWD_TOO_LONG == 0x40490004);
HC_CHECK(SNMP_STATUS_PASSWD_TOO_SHORT == 0x40490005);
HC_CHECK(SNMP_STATUS_NO_USER_NAME == 0x40490006);
HC_CHECK(SNMP_STATUS_NOT_DELIVERED == 0x40490009);
HC_CHECK(SNMP_STATUS_NO_LOCK_OWNER == 0x4049001B);
HC_CHECK(SNMP_STATUS_INVALID_REGISTRATION == 0x40490062);
HC_CHECK(SNMP_STATUS_NO_MEMORY == 0x00490001);
HC_CHECK(SNMP_STATUS_FAILED == -1);
HC_CHECK(SNMP_STATUS_NO_PAYLOAD == 3);
/* Every code fits the signed 32-bit status. */
HC_CHECK(sizeof(SNMP_STATUS_NOT_DELIVERED) == sizeof(int32_t));
HC_CHECK(sizeof(SNMP_STATUS_FAILED) == sizeof(int32_t));
#endif

#ifdef MTS_TRANSPORT_H
HC_CHECK(sizeof(mts_addr) == 8);
HC_CHECK(offsetof(mts_addr, node) == 0);
HC_CHECK(offsetof(mts_addr, sap) == 4);
HC_CHECK(sizeof(mts_msg) == 64);
struct hc_msg_probe {
    char c;
    mts_msg msg;
};
HC_CHECK(offsetof(struct hc_msg_probe, msg) == 8);
HC_CHECK(sizeof(mts_recv_opts) == 40);
#endif

#endif /* HEADER_CHECKS_H */
