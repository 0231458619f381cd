/*
 * mts_transport.h - the platform's message transport and system-manager
 * client, as the snmpd client library calls them.
 *
 * The library leaves these nine functions undefined; they are bound at load
 * time, on the target by the platform's utility library, on a development
 * host by the transport stand-in. Any program may interpose its own.
 *
 * Records here stay in memory between caller and transport, so they are in
 * host order.
 */
#ifndef MTS_TRANSPORT_H
#define MTS_TRANSPORT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The nine functions, as X(NAME, NUMBER): the one list that the host
 * world's enums and name tables (the decoder, the stand-in) expand. The
 * numbers are those of the tracer's capture format: never renumber.
 * NOLINTNEXTLINE(cppcoreguidelines-macro-usage): C callers' one list. */
#define MTS_TRANSPORT_FUNCTIONS(X) \
    X(cmi_req_resp, 1)             \
    X(cmi_send_request, 2)         \
    X(mts_send, 3)                 \
    X(mts_rr_token_get, 4)         \
    X(mts_recv, 5)                 \
    X(mts_payload_get, 6)          \
    X(mts_payload_size, 7)         \
    X(mts_drop, 8)                 \
    X(sysmgr_heartbeat, 9)

#ifndef MTS_HANDLE_DEFINED
#define MTS_HANDLE_DEFINED
typedef int32_t mts_handle;
#endif

#ifndef MTS_MSG_DECLARED
#define MTS_MSG_DECLARED
typedef struct mts_msg mts_msg;
#endif

#if defined(__cplusplus)
#define MTS_ALIGN8 alignas(8)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define MTS_ALIGN8 _Alignas(8)
#else
#define MTS_ALIGN8 __attribute__((aligned(8)))
#endif

/* A destination: node, then service access point. */
typedef struct mts_addr {
    uint32_t node;
    uint32_t sap;
} mts_addr;

/* Message record: storage that only the transport reads or writes. */
struct mts_msg {
    MTS_ALIGN8 unsigned char opaque[64];
};

/* Receive selection for mts_recv: ten words whose meaning is the
 * transport's; word 3 carries the token of the awaited reply. The library
 * receives its direct queries' replies with {1, 0, 5, token, 0, 0, 0, 0, 0,
 * 0}, as snmp_util_recv_opts_for_token() (snmpd_client_util.h) fills them. */
typedef struct mts_recv_opts {
    uint32_t word[10];
} mts_recv_opts;

/* Request/response: sends req (length *req_len) and waits up to timeout.
 * -1: not delivered; 0: success; other: a status. Where resp is not null the
 * transport may store a heap reply buffer there, released with free(). */
int32_t cmi_req_resp(uint32_t opcode, uint32_t op_kind, const void *req, void **resp, uint32_t *req_len,
                     const char *str1, const char *str2, uint32_t sap, mts_handle handle, uint32_t timeout);

/* Sends without waiting and fills msg. -1: not sent. */
int32_t cmi_send_request(uint32_t opcode, uint32_t op_kind, const void *req, uint32_t req_len, const char *str1,
                         const char *str2, const mts_addr *dest, mts_handle handle, mts_msg *msg);

/* Sends a message and fills msg. Negative: failure. */
int32_t mts_send(mts_handle handle, const mts_addr *dest, uint32_t opcode, const void *payload,
                 uint32_t payload_len, mts_msg *msg, uint32_t arg7, uint32_t arg8);

/* The token of the request in msg; 0 means none. */
uint32_t mts_rr_token_get(const mts_msg *msg);

/* Receives into msg the message that opts selects. Negative: failure. */
int32_t mts_recv(mts_handle handle, mts_msg *msg, mts_recv_opts *opts);

/* Address of msg's payload, or null when it has none. */
void *mts_payload_get(const mts_msg *msg);

/* Length of msg's payload in bytes. */
uint32_t mts_payload_size(const mts_msg *msg);

/* Releases what msg holds. */
void mts_drop(mts_handle handle, mts_msg *msg);

/* Sends the process's heart-beat to the system manager; non-zero: failed. */
int32_t sysmgr_heartbeat(int32_t arg);

#ifdef __cplusplus
}
#endif

#endif /* MTS_TRANSPORT_H */
