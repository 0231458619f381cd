/*
 * mts_sim_status.h - the host world's own statuses and their names, one
 * table: the simulated daemon's answers, what the stand-in, the replay and
 * the socket transport return (mts_socket_status.h), for C and C++
 * programs over either host transport (libmts_standin.so or
 * libmts_socket.so with snmpd-simd). Static inline: nothing to link, no
 * transport declarations needed. C99 or later, or C++.
 *
 * Success is the library's SNMP_STATUS_SUCCESS (0), named by the library's
 * table (snmp_status_name() of snmpd_client_status.h); a program prints a
 * status as
 *     snmp_status_name(s) != NULL ? snmp_status_name(s) : mts_sim_own_status_name(s)
 */
#ifndef MTS_SIM_STATUS_H
#define MTS_SIM_STATUS_H

#include <stddef.h>
#include <stdint.h>

#include "mts_socket_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* NOLINTBEGIN(cppcoreguidelines-macro-usage): C callers' constants and one
 * list of names. */

/* Success: SNMP_STATUS_SUCCESS; this spelling is kept for older callers. */
#define MTS_SIM_OK INT32_C(0)

/* The daemon's answers. */
#define MTS_SIM_EXISTS         INT32_C(0x5D000001) /* already registered, mapped or loaded */
#define MTS_SIM_NOT_FOUND      INT32_C(0x5D000002) /* no such feature, map, MIB, trap or record */
#define MTS_SIM_BUSY           INT32_C(0x5D000003) /* the lock is held by another owner */
#define MTS_SIM_NOT_OWNER      INT32_C(0x5D000004) /* unlock by an owner that does not hold the lock */
#define MTS_SIM_NOT_LOCKED     INT32_C(0x5D000005) /* unlock while nobody holds the lock */
#define MTS_SIM_BAD_LENGTH     INT32_C(0x5D000006) /* a record of the wrong length */
#define MTS_SIM_BAD_SUBCOMMAND INT32_C(0x5D000007) /* unknown daemon-request subcommand */
#define MTS_SIM_BAD_OP_KIND    INT32_C(0x5D000008) /* operation kind not valid for the request */
#define MTS_SIM_BAD_NAME       INT32_C(0x5D000009) /* a name without a terminator inside its field */
#define MTS_SIM_BAD_VALUE      INT32_C(0x5D00000A) /* a field value out of range */
#define MTS_SIM_BAD_OPCODE     INT32_C(0x5D00000B) /* an opcode the daemon does not serve */
#define MTS_SIM_FULL           INT32_C(0x5D00000C) /* the daemon holds as many of these as its bound allows */
/* The stand-in's mts_recv: no reply queued for the selection (returned at once). */
#define MTS_SIM_RECV_TIMEOUT   INT32_C(-110)

/* The replay (either host's): a request that matches no recorded one. */
#define MTS_SIM_REPLAY_NO_MATCH INT32_C(-71)

/* Every status above but success, and the socket transport's, as X(CODE);
 * its name is its macro's. */
#define MTS_SIM_OWN_STATUS_NAMES(X) \
    X(MTS_SIM_EXISTS)               \
    X(MTS_SIM_NOT_FOUND)            \
    X(MTS_SIM_BUSY)                 \
    X(MTS_SIM_NOT_OWNER)            \
    X(MTS_SIM_NOT_LOCKED)           \
    X(MTS_SIM_BAD_LENGTH)           \
    X(MTS_SIM_BAD_SUBCOMMAND)       \
    X(MTS_SIM_BAD_OP_KIND)          \
    X(MTS_SIM_BAD_NAME)             \
    X(MTS_SIM_BAD_VALUE)            \
    X(MTS_SIM_BAD_OPCODE)           \
    X(MTS_SIM_FULL)                 \
    X(MTS_SIM_RECV_TIMEOUT)         \
    X(MTS_SIM_REPLAY_NO_MATCH)      \
    MTS_SOCKET_STATUS_NAMES(X)

#define MTS_SIM_OWN_STATUS_CASE(code) \
    case code: return #code;
/* NOLINTEND(cppcoreguidelines-macro-usage) */

/* The name of one of the simulated daemon's own statuses ("MTS_SIM_BUSY"),
 * or null for any other value, 0 (success, the library's) included. */
static inline const char *mts_sim_own_status_name(int32_t status) {
    switch (status) {
        MTS_SIM_OWN_STATUS_NAMES(MTS_SIM_OWN_STATUS_CASE)
        default: return NULL; /* NOLINT(modernize-use-nullptr): a C header */
    }
}

#ifdef __cplusplus
}
#endif

#endif /* MTS_SIM_STATUS_H */
