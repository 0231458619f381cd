/* The benchmark's baselines (baseline.c): one per exported function, named
 * after it with the prefix base_, with the same parameters. */
#ifndef SNMPD_BENCH_BASELINE_H
#define SNMPD_BENCH_BASELINE_H

#include <stdint.h>

#include "mts_transport.h"
#include "snmpd_client.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Exports a C interface whose functions mirror the client calls, so that each can be timed against
   its counterpart with the same arguments. The visibility attribute keeps the symbols reachable
   from outside the shared library even when it is built with hidden visibility, and the C linkage
   gives C and C++ callers the same names. Callers own every buffer passed in, and results come
   back as status codes or through out pointers. */
#define BASELINE_API __attribute__((visibility("default")))

/* The two parsers work on a message the caller already has; they send nothing and do not drop it. */
BASELINE_API int32_t base_snmp_register_feature_async_parse_reply(const mts_msg *reply, uint32_t *status);
BASELINE_API int32_t base_snmp_proto_sap_map_parse_reply(const mts_msg *reply);
BASELINE_API int32_t base_snmp_register_feature(mts_handle h, const char *feature);
/* Returns once the request is sent; the token is the only thing kept from it, and NULL is accepted
   when it is not wanted. */
BASELINE_API int32_t base_snmp_register_feature_async(mts_handle h, const char *feature, uint32_t *token);
/* Any non-zero async or force counts as set. The token is used only when async is set. */
BASELINE_API int32_t base_snmp_deregister_feature_common(mts_handle h, const char *feature, uint32_t async,
                                                         uint32_t *token, uint32_t force);
BASELINE_API int32_t base_snmp_deregister_feature(mts_handle h, const char *feature);
BASELINE_API int32_t base_snmp_deregister_feature_async(mts_handle h, const char *feature, uint32_t *token);
BASELINE_API int32_t base_snmp_force_deregister_feature(mts_handle h, const char *feature);
BASELINE_API int32_t base_snmp_force_deregister_feature_async(mts_handle h, const char *feature, uint32_t *token);
/* The id must be greater than 0. Names beyond 32 bytes are shortened, not rejected. */
BASELINE_API int32_t base_snmp_register_proto_instance_sap_map(mts_handle h, const char *feature, const char *tag,
                                                               int32_t sap_id);
BASELINE_API int32_t base_snmp_deregister_proto_instance_sap_map(mts_handle h, const char *feature,
                                                                 const char *tag);
BASELINE_API int32_t base_snmp_register_proto_sap_map_async(mts_handle h, const char *feature, const char *tag,
                                                            int32_t sap_id, uint32_t *token);
BASELINE_API int32_t base_snmp_deregister_proto_sap_map_async(mts_handle h, const char *feature, const char *tag,
                                                              uint32_t *token);
BASELINE_API int32_t base_snmp_load_asap_mib(mts_handle h, const char *mib_name);
BASELINE_API int32_t base_snmp_unload_asap_mib(mts_handle h, const char *mib_name);
/* Write to *status happens only when the result is 0, so read it only then. */
BASELINE_API int32_t base_snmp_get_trap_status(mts_handle h, const char *trap_group, const char *trap_name,
                                               uint32_t *status);
BASELINE_API int32_t base_snmp_get_sys_info(mts_handle h, snmp_sys_info *info);
/* The structure is not const because its first word is rewritten for sending. */
BASELINE_API int32_t base_snmp_set_sys_info(mts_handle h, snmp_sys_info *info);
BASELINE_API int32_t base_snmp_update_user_passwd(mts_handle h, const char *user_name, const char *passwd1,
                                                  const char *passwd2);
/* The handle comes last here, unlike in the other functions that take one. */
BASELINE_API int32_t base_snmp_if_common_role_user_not_assigned(const char *user_name, mts_handle h);
BASELINE_API int32_t base_snmpd_conf_lock_unlock_req(mts_handle h, uint32_t lock, const snmpd_lock_owner *owner);
BASELINE_API int32_t base_snmpd_conf_lock(mts_handle h, const snmpd_lock_owner *owner);
BASELINE_API int32_t base_snmpd_conf_unlock(mts_handle h, const snmpd_lock_owner *owner);
BASELINE_API int32_t base_snmp_get_counter_cache_params(mts_handle h, snmp_counter_cache_params *params);
/* The size must equal the reply's length exactly, as it is not just an upper bound. */
BASELINE_API int32_t base_snmp_get_mgmt_conf_last_change_time(mts_handle h, void *buf, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* SNMPD_BENCH_BASELINE_H */
