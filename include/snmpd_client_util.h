/*
 * snmpd_client_util.h - small helpers over the snmpd client library, for C.
 *
 * Everything here is static inline over the functions of snmpd_client.h
 * and of the message transport: it adds no symbol to libsnmpd_client.so.
 *
 *  - snmp_util_status_name(): the C name of a library status (the same as
 *    snmp_status_name() of snmpd_client_status.h, which needs no transport);
 *  - snmp_util_recv_opts_for_token(): the receive options that select the
 *    reply of one request by its token;
 *  - snmp_util_await_reply(): receives the reply of an asynchronous request
 *    by its token, reads the daemon's status out of it, drops it and
 *    returns that status;
 *  - snmp_util_map_proto_instance_confirmed(): maps a protocol instance and
 *    returns the daemon's own answer. (snmp_register_proto_instance_sap_map
 *    returns 0 once the request is delivered, whatever the daemon answered;
 *    that stays so. This is for callers who must see a refusal.)
 *
 * The helpers call the transport (mts_recv, mts_drop), so this header needs
 * the transport's declarations: it includes "mts_transport.h" (on a
 * development host the stand-in package's, include/snmpd_client_host). A
 * platform whose transport header has another name is named by defining
 * SNMPD_CLIENT_TRANSPORT_HEADER, e.g. -DSNMPD_CLIENT_TRANSPORT_HEADER='<mts.h>'.
 * C99 or later; C++ includes it too (snmpd_client.hpp does).
 */
#ifndef SNMPD_CLIENT_UTIL_H
#define SNMPD_CLIENT_UTIL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "snmpd_client.h"
#include "snmpd_client_status.h"
#ifdef SNMPD_CLIENT_TRANSPORT_HEADER
/* cppcheck-suppress preprocessorErrorDirective ; the platform's build names it */
#include SNMPD_CLIENT_TRANSPORT_HEADER
#else
#include "mts_transport.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The C name of a library status, or null: snmp_status_name(). */
static inline const char *snmp_util_status_name(int32_t status) { return snmp_status_name(status); }

/* The receive options that select the reply of the request whose token is
 * token: words 1, 0, 5, token, then six zeros. Word 3 selects the reply by
 * the token; words 0 and 2 carry values whose meaning is the transport's.
 * The library's own direct queries receive their replies with these. */
static inline void snmp_util_recv_opts_for_token(mts_recv_opts *opts, uint32_t token) {
    memset(opts, 0, sizeof *opts);
    opts->word[0] = 1;
    opts->word[2] = 5;
    opts->word[3] = token;
}

/* Which parser reads a reply: the feature registration family's, or the
 * protocol SAP map family's. */
typedef enum snmp_util_reply_kind {
    SNMP_UTIL_FEATURE_REPLY = 0, /* snmp_register_feature_async, the deregistrations */
    SNMP_UTIL_SAP_MAP_REPLY = 1  /* snmp_register/deregister_proto_sap_map_async */
} snmp_util_reply_kind;

/* Receives the reply to the asynchronous request whose token is token (with
 * the options of snmp_util_recv_opts_for_token), reads the daemon's status
 * out of it with the parser of kind, drops the reply and returns:
 *  - the daemon's status (0: accepted), when a reply came;
 *  - SNMP_STATUS_NO_PAYLOAD (3) for a reply without a status (no payload, or
 *    one shorter than 12 bytes);
 *  - mts_recv's negative result unchanged when nothing was received; there
 *    is then nothing to drop.
 * Blocks in mts_recv as long as the transport waits for the reply. */
static inline int32_t snmp_util_await_reply(mts_handle handle, uint32_t token, snmp_util_reply_kind kind) {
    mts_recv_opts opts;
    mts_msg reply;
    int32_t received;
    int32_t daemon_status;
    snmp_util_recv_opts_for_token(&opts, token);
    memset(&reply, 0, sizeof reply);
    received = mts_recv(handle, &reply, &opts);
    if (received < 0) return received;
    if (kind == SNMP_UTIL_SAP_MAP_REPLY) {
        daemon_status = snmp_proto_sap_map_parse_reply(&reply);
    } else {
        uint32_t word = 0;
        daemon_status = snmp_register_feature_async_parse_reply(&reply, &word);
        /* The daemon's word as the signed status, without a cast (the
         * header is compiled as C++ too, with -Wold-style-cast). */
        if (daemon_status == SNMP_STATUS_SUCCESS) memcpy(&daemon_status, &word, sizeof daemon_status);
    }
    mts_drop(handle, &reply);
    return daemon_status;
}

/* Maps (feature, tag) to sap_id through snmp_register_proto_sap_map_async
 * and snmp_util_await_reply, and returns the daemon's own answer (0: mapped)
 * or, when the request was not sent, the asynchronous call's status
 * (0x40490062 for a missing name or a sap_id not above 0, 0x40490009 when
 * not sent) or the receive's negative result. One attempt, no retry. */
static inline int32_t snmp_util_map_proto_instance_confirmed(mts_handle handle, const char *feature,
                                                             const char *tag, int32_t sap_id) {
    uint32_t token = 0;
    const int32_t sent = snmp_register_proto_sap_map_async(handle, feature, tag, sap_id, &token);
    if (sent != SNMP_STATUS_SUCCESS) return sent;
    return snmp_util_await_reply(handle, token, SNMP_UTIL_SAP_MAP_REPLY);
}

#ifdef __cplusplus
}
#endif

#endif /* SNMPD_CLIENT_UTIL_H */
