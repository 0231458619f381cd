/*
 * snmpd_client.h - client library of the SNMP daemon (snmpd).
 *
 * A feature (a process of the platform) talks to snmpd through these
 * functions: it registers and deregisters itself, maps its protocol
 * instances to service access points, loads the ASAP MIB, reads trap
 * status, reads and writes the system information record, updates user
 * passwords, reports a user without a role, locks the configuration and
 * queries counters.
 *
 * Every function runs on its caller's thread, keeps its records in its own
 * storage and holds no state between calls: all are reentrant. The caller
 * opens and owns its message endpoint; the library only passes the handle
 * to the platform's message transport. Whether one handle may be used by
 * several threads at once is the transport's matter.
 *
 * Every function returns a signed 32-bit status: 0 on success, one of the
 * SNMP_STATUS_ codes below, or a result of the transport or the daemon
 * passed on unchanged where a function's description says so.
 *
 * Pointers that a function does not test are preconditions: passing null
 * there is undefined behaviour. Each declaration says which those are.
 */
#ifndef SNMPD_CLIENT_H
#define SNMPD_CLIENT_H

#include <stdint.h>

/* The library's version. CMake reads the project's version from these
 * three lines, so they are the one place it is set. SNMPD_CLIENT_VERSION
 * compares as a number: MAJOR * 10000 + MINOR * 100 + PATCH (1.2.3 is
 * 10203), e.g. #if SNMPD_CLIENT_VERSION >= 10100. */
/* NOLINTBEGIN(cppcoreguidelines-macro-usage): #if must see the version. */
#define SNMPD_CLIENT_VERSION_MAJOR 1
#define SNMPD_CLIENT_VERSION_MINOR 0
#define SNMPD_CLIENT_VERSION_PATCH 0
#define SNMPD_CLIENT_VERSION \
    (SNMPD_CLIENT_VERSION_MAJOR * 10000 + SNMPD_CLIENT_VERSION_MINOR * 100 + SNMPD_CLIENT_VERSION_PATCH)
/* NOLINTEND(cppcoreguidelines-macro-usage) */

#if defined(__GNUC__) || defined(__clang__)
#define SNMPD_CLIENT_API    __attribute__((visibility("default")))
#define SNMPD_CLIENT_PACKED __attribute__((packed))
#else
#define SNMPD_CLIENT_API
#define SNMPD_CLIENT_PACKED
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's handle on its own message endpoint. */
#ifndef MTS_HANDLE_DEFINED
#define MTS_HANDLE_DEFINED
typedef int32_t mts_handle;
#endif

/* The transport's message record; its storage is declared by the transport. */
#ifndef MTS_MSG_DECLARED
#define MTS_MSG_DECLARED
typedef struct mts_msg mts_msg;
#endif

/* ---- Status codes ------------------------------------------------------ */

#define SNMP_STATUS_SUCCESS              INT32_C(0)
/* A required argument is missing or invalid; for the system information
 * read also: no reply buffer, or one shorter than the record, came back;
 * for the trap status query: a reply buffer shorter than 848 bytes. */
#define SNMP_STATUS_INVALID_ARGUMENT     INT32_C(0x40490001)
/* The trap status query's transport result on which it returns at once. */
#define SNMP_STATUS_NO_RESPONSE          INT32_C(0x40490002)
/* A password longer than 80 characters. */
#define SNMP_STATUS_PASSWD_TOO_LONG      INT32_C(0x40490004)
/* A password shorter than 8 characters. */
#define SNMP_STATUS_PASSWD_TOO_SHORT     INT32_C(0x40490005)
/* No user name. */
#define SNMP_STATUS_NO_USER_NAME         INT32_C(0x40490006)
/* The request was not sent or not delivered. */
#define SNMP_STATUS_NOT_DELIVERED        INT32_C(0x40490009)
/* No lock owner record. */
#define SNMP_STATUS_NO_LOCK_OWNER        INT32_C(0x4049001B)
/* A registration argument is missing or invalid (no feature name, no tag,
 * service access point number not greater than 0). */
#define SNMP_STATUS_INVALID_REGISTRATION INT32_C(0x40490062)
/* No memory was available for the request (high byte 0x00, not 0x40). */
#define SNMP_STATUS_NO_MEMORY            INT32_C(0x00490001)
/* snmp_register_feature: three attempts not delivered; the direct
 * queries: argument missing, no token, or reply of the wrong size. */
#define SNMP_STATUS_FAILED               (-INT32_C(1))
/* The reply parsers: the reply message carries no payload. */
#define SNMP_STATUS_NO_PAYLOAD           INT32_C(3)

/* ---- Records the caller passes ----------------------------------------- */

/* The daemon's system information record: 1032 bytes, alignment 1, so it
 * may lie at any address. info_type (0, 1 or 2) is in host order while the
 * caller owns the record; the other 1028 bytes belong to the daemon. */
typedef struct SNMPD_CLIENT_PACKED snmp_sys_info {
    uint32_t info_type;
    uint8_t data[1028];
} snmp_sys_info;

/* The daemon's four counter-cache parameters, in host order. The library
 * writes the record without assuming any alignment. */
typedef struct snmp_counter_cache_params {
    uint32_t value[4];
} snmp_counter_cache_params;

/* The owner of the configuration lock: two words whose meaning is the
 * daemon's. The library reads them and never writes them. */
typedef struct snmpd_lock_owner {
    uint32_t word[2];
} snmpd_lock_owner;

/* ---- Reply parsers ------------------------------------------------------ */

/* Reads the daemon's status out of the reply to an asynchronous feature
 * registration or deregistration. Stores it in *status and returns 0;
 * returns 3 (SNMP_STATUS_NO_PAYLOAD), *status untouched, when the reply has
 * no payload or one shorter than 12 bytes. The caller still owns the reply
 * and drops it. Preconditions: reply and status not null. */
SNMPD_CLIENT_API int32_t snmp_register_feature_async_parse_reply(const mts_msg *reply, uint32_t *status);

/* Returns the daemon's status out of the reply to an asynchronous protocol
 * SAP map request, or 3 when the reply has no payload or one shorter than
 * 12 bytes (a daemon status of 3 reads the same). Precondition: reply not
 * null. */
SNMPD_CLIENT_API int32_t snmp_proto_sap_map_parse_reply(const mts_msg *reply);

/* ---- Feature registration ----------------------------------------------- */

/* Registers the feature (at most 254 characters of its name are sent).
 * Up to three attempts while the request is not delivered, each followed by
 * a heart-beat. Returns 0, the daemon's or transport's status unchanged,
 * 0x40490001 for a null feature, or -1 after three undelivered attempts
 * (an ERROR line is printed then). */
SNMPD_CLIENT_API int32_t snmp_register_feature(mts_handle handle, const char *feature);

/* Sends the registration and returns at once: 0 with the request's token
 * in *token, 0x40490062 for a null feature, 0x40490009 when not sent.
 * Precondition: token not null. */
SNMPD_CLIENT_API int32_t snmp_register_feature_async(mts_handle handle, const char *feature, uint32_t *token);

/* The deregistration routine: synchronous when async is 0, forced when force
 * is non-zero. Returns 0, 0x40490009 when not delivered, or any other
 * transport result unchanged. Asynchronously, on 0 the token is stored when
 * token is not null. Precondition: feature not null. */
SNMPD_CLIENT_API int32_t _snmp_deregister_feature(mts_handle handle, const char *feature, uint32_t async,
                                                  uint32_t *token, uint32_t force);

/* _snmp_deregister_feature synchronous, not forced. Precondition: feature not null. */
SNMPD_CLIENT_API int32_t snmp_deregister_feature(mts_handle handle, const char *feature);
/* _snmp_deregister_feature asynchronous, not forced. Precondition: feature not null. */
SNMPD_CLIENT_API int32_t snmp_deregister_feature_async(mts_handle handle, const char *feature, uint32_t *token);
/* _snmp_deregister_feature synchronous, forced. Precondition: feature not null. */
SNMPD_CLIENT_API int32_t snmp_force_deregister_feature(mts_handle handle, const char *feature);
/* _snmp_deregister_feature asynchronous, forced. Precondition: feature not null. */
SNMPD_CLIENT_API int32_t snmp_force_deregister_feature_async(mts_handle handle, const char *feature,
                                                             uint32_t *token);

/* ---- Protocol SAP maps -------------------------------------------------- */
/* feature and tag are cut to 32 characters each. A null feature or tag, or
 * a sap_id not greater than 0, returns 0x40490062 and sends nothing. */

/* Maps (feature, tag) to sap_id. Up to three attempts while not delivered;
 * returns 0 once delivered, whatever the daemon answered, or 0x40490009
 * after three undelivered attempts (an ERROR line is printed then). */
SNMPD_CLIENT_API int32_t snmp_register_proto_instance_sap_map(mts_handle handle, const char *feature,
                                                              const char *tag, int32_t sap_id);

/* Removes the map of (feature, tag): 0 once delivered, 0x40490009 if not. */
SNMPD_CLIENT_API int32_t snmp_deregister_proto_instance_sap_map(mts_handle handle, const char *feature,
                                                                const char *tag);

/* Asynchronous map and unmap: 0 with the token in *token, or 0x40490009
 * when not sent. The daemon's answer is read with
 * snmp_proto_sap_map_parse_reply. Precondition: token not null. */
SNMPD_CLIENT_API int32_t snmp_register_proto_sap_map_async(mts_handle handle, const char *feature,
                                                           const char *tag, int32_t sap_id, uint32_t *token);
SNMPD_CLIENT_API int32_t snmp_deregister_proto_sap_map_async(mts_handle handle, const char *feature,
                                                             const char *tag, uint32_t *token);

/* ---- ASAP MIB and trap status ------------------------------------------- */

/* Load and unload the ASAP MIB named mib_name (at most 32 characters are
 * sent). Return 0x40490001 for a null name, else the transport's result
 * unchanged (-1 when not delivered). */
SNMPD_CLIENT_API int32_t snmp_load_asap_mib(mts_handle handle, const char *mib_name);
SNMPD_CLIENT_API int32_t snmp_unload_asap_mib(mts_handle handle, const char *mib_name);

/* Reads the daemon's status of a trap (group cut to 63, name to 255
 * characters) into *status. Returns 0 (status written only when the daemon's
 * reply came back), 0x40490001 for a null name or a reply too short to hold
 * the status, or the transport's result unchanged. Precondition: status not
 * null. */
SNMPD_CLIENT_API int32_t snmp_get_trap_status(mts_handle handle, const char *trap_group, const char *trap_name,
                                              uint32_t *status);

/* ---- System information ------------------------------------------------- */

/* Reads the daemon's record into *info (sent as the request as it stands).
 * Returns 0 with info_type in host order; 0x40490001 for a null info or no
 * usable reply (record untouched); or the transport's result unchanged
 * (record untouched). */
SNMPD_CLIENT_API int32_t snmp_get_sys_info(mts_handle handle, snmp_sys_info *info);

/* Sends *info to the daemon. info_type must be 0, 1 or 2, else 0x40490001
 * and nothing is sent. Once accepted, info_type is left in big-endian order
 * in the caller's record, whatever the result. Returns the transport's
 * result unchanged (-1 when not delivered). */
SNMPD_CLIENT_API int32_t snmp_set_sys_info(mts_handle handle, snmp_sys_info *info);

/* ---- User credentials and role notice ----------------------------------- */

/* Updates a user's two passwords (8 to 80 characters each). Returns
 * 0x40490006 for a null user name, 0x40490004 / 0x40490005 for a password
 * too long / too short (passwd1 first), 0x40490001 for a user name of more
 * than 31 characters, else the transport's result unchanged (-1 when not
 * delivered). The passwords are wiped from the library's storage before it
 * returns. Preconditions: passwd1 and passwd2 not null. */
SNMPD_CLIENT_API int32_t snmp_update_user_passwd(mts_handle handle, const char *user_name, const char *passwd1,
                                                 const char *passwd2);

/* Tells the daemon that user_name has no role (note: handle comes second).
 * Returns 0, 0x40490001 for a null name, 0x00490001 when no memory was
 * available, 0x40490009 for any negative transport result, or a positive
 * result unchanged. */
SNMPD_CLIENT_API int32_t snmp_if_common_role_user_not_assigned(const char *user_name, mts_handle handle);

/* ---- Configuration lock ------------------------------------------------- */

/* Takes (lock 1) or releases (lock 0) the daemon's configuration lock on
 * behalf of *lock_owner; any other lock value is carried unchanged. Returns
 * 0x4049001B for a null owner, 0x40490009 when the request was not
 * delivered (any negative transport result), else the result unchanged. */
SNMPD_CLIENT_API int32_t snmpd_conf_lock_unlock_req(mts_handle handle, uint32_t lock,
                                                    const snmpd_lock_owner *lock_owner);
/* snmpd_conf_lock_unlock_req with lock 1. */
SNMPD_CLIENT_API int32_t snmpd_conf_lock(mts_handle handle, const snmpd_lock_owner *lock_owner);
/* snmpd_conf_lock_unlock_req with lock 0. */
SNMPD_CLIENT_API int32_t snmpd_conf_unlock(mts_handle handle, const snmpd_lock_owner *lock_owner);

/* ---- Direct queries ------------------------------------------------------ */

/* Queries the daemon's four counter-cache parameters into *params (any
 * alignment). Returns 0; -1 for a null params, no token, or a reply that is
 * not exactly 16 bytes (params untouched); or a negative transport result. */
SNMPD_CLIENT_API int32_t snmp_get_counter_cache_params(mts_handle handle, snmp_counter_cache_params *params);

/* Copies the time of the last management configuration change, size bytes
 * in the daemon's encoding, into buf. Returns 0; -1 for a null buf, no
 * token, or a reply that is not exactly size bytes (buf untouched; a larger
 * one also prints a line); or a negative transport result. */
SNMPD_CLIENT_API int32_t snmp_get_mgmt_conf_last_change_time(mts_handle handle, void *buf, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* SNMPD_CLIENT_H */
