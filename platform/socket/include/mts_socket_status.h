/*
 * mts_socket_status.h - the statuses of the socket transport and of its
 * wire: what libmts_socket.so returns beside the daemon's own answers, and
 * the codes of snmpd-simd's error replies, which both the transport and
 * the daemon use. Static constants only: nothing to link, no transport
 * declarations needed. C99 or later, or C++. Their names are in the table
 * of mts_sim_status.h.
 */
#ifndef MTS_SOCKET_STATUS_H
#define MTS_SOCKET_STATUS_H

#include <stdint.h>

/* NOLINTBEGIN(cppcoreguidelines-macro-usage): C callers' constants and one
 * list of names. */

/* snmpd-simd's error replies to a malformed message on its socket (the
 * socket transport answers such a request as not delivered). */
#define MTS_SIM_WIRE_SHORT   INT32_C(0x5E000001) /* shorter than the header */
#define MTS_SIM_WIRE_MAGIC   INT32_C(0x5E000002) /* not this protocol */
#define MTS_SIM_WIRE_VERSION INT32_C(0x5E000003) /* another version */
#define MTS_SIM_WIRE_LENGTH  INT32_C(0x5E000004) /* payload length disagrees with the datagram */
#define MTS_SIM_WIRE_KIND    INT32_C(0x5E000005) /* not a request kind */
#define MTS_SIM_WIRE_STRING  INT32_C(0x5E000006) /* a string not terminated in its field */
#define MTS_SIM_WIRE_FLAGS   INT32_C(0x5E000007) /* unknown flags */
#define MTS_SIM_WIRE_CONTROL INT32_C(0x5E000008) /* a control message that is no command */
#define MTS_SIM_WIRE_LIMIT   INT32_C(0x5E000009) /* a request refused at one of the daemon's bounds */
#define MTS_SIM_WIRE_TOKEN   INT32_C(0x5E00000A) /* a request with token 0 */

/* The transport's own results (negated Linux errno values), beside
 * MTS_SIM_RECV_TIMEOUT (-ETIMEDOUT), which both host transports return. */
#define MTS_SOCKET_BAD_HANDLE    INT32_C(-9)   /* -EBADF: a handle that is not open */
#define MTS_SOCKET_INVALID       INT32_C(-22)  /* -EINVAL: an empty path; mts_recv without a message */
#define MTS_SOCKET_NO_HANDLE     INT32_C(-24)  /* -EMFILE: no handle left */
#define MTS_SOCKET_PATH_TOO_LONG INT32_C(-36)  /* -ENAMETOOLONG: longer than a socket address holds */
#define MTS_SOCKET_NOT_CONNECTED INT32_C(-107) /* -ENOTCONN: mts_recv, the connection gone, no reply kept */

/* Every status above, as X(CODE); its name is its macro's. */
#define MTS_SOCKET_STATUS_NAMES(X) \
    X(MTS_SIM_WIRE_SHORT)          \
    X(MTS_SIM_WIRE_MAGIC)          \
    X(MTS_SIM_WIRE_VERSION)        \
    X(MTS_SIM_WIRE_LENGTH)         \
    X(MTS_SIM_WIRE_KIND)           \
    X(MTS_SIM_WIRE_STRING)         \
    X(MTS_SIM_WIRE_FLAGS)          \
    X(MTS_SIM_WIRE_CONTROL)        \
    X(MTS_SIM_WIRE_LIMIT)          \
    X(MTS_SIM_WIRE_TOKEN)          \
    X(MTS_SOCKET_BAD_HANDLE)       \
    X(MTS_SOCKET_INVALID)          \
    X(MTS_SOCKET_NO_HANDLE)        \
    X(MTS_SOCKET_PATH_TOO_LONG)    \
    X(MTS_SOCKET_NOT_CONNECTED)
/* NOLINTEND(cppcoreguidelines-macro-usage) */

#endif /* MTS_SOCKET_STATUS_H */
