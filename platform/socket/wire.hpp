// The wire format between libmts_socket.so and snmpd-simd: one message per
// AF_UNIX SOCK_SEQPACKET datagram, a fixed header of big-endian words, then
// the payload. Both sides (and the daemon's control program) use this one
// definition.
//
// The magic and version words stay at offsets 0 and 4 in every version, so
// that a peer of another version can always be told so in an error reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "constants.hpp"  // snmpd::frame::TRANSPORT_REFUSED, the resp and ack status of an undelivered request
#include "mts_socket_status.h"

namespace mts_wire {

using bytes = std::vector<unsigned char>;

inline constexpr std::uint32_t MAGIC = 0x534E5357;  // "SNSW"
// 2: a control answer may span several datagrams (FLAG_MORE).
inline constexpr std::uint32_t VERSION = 2;
inline constexpr std::size_t STRING_FIELD = 32;    // each of the two strings, terminator included
inline constexpr std::size_t MAX_MESSAGE = 65536;  // header and payload

// Message kinds, as X(NAME, NUMBER), one list for the enum and the other
// languages' constants. Requests go from a client to the daemon, answers
// back.
// NOLINTBEGIN(cppcoreguidelines-macro-usage): the one list of the kinds.
#define MTS_WIRE_KINDS(X)                                                             \
    X(req_resp, 1)       /* synchronous request; answered by resp */                  \
    X(resp, 2)           /* status, and the reply record when flagged */              \
    X(send_request, 3)   /* asynchronous request; answered by ack, then reply */      \
    X(send, 4)           /* direct query; answered by ack, then reply */              \
    X(ack, 5)            /* receipt: status 0, or snmpd::frame::TRANSPORT_REFUSED */  \
    X(reply, 6)          /* the answer to send_request or send, by token */           \
    X(heartbeat, 7)      /* the process's heart-beat; answered by heartbeat_ack */    \
    X(heartbeat_ack, 8)  /* status 0, or 1: failed */                                 \
    X(control, 9)        /* a control program's command; answered by control_reply */ \
    X(control_reply, 10) /* status CONTROL_DONE or CONTROL_REFUSED, text payload */   \
    X(error, 11)         /* the daemon refused a malformed message; status says why */
#define MTS_WIRE_KIND_ENUMERATOR(name, number) name = (number),
enum class kind : std::uint32_t { MTS_WIRE_KINDS(MTS_WIRE_KIND_ENUMERATOR) };
#undef MTS_WIRE_KIND_ENUMERATOR
// NOLINTEND(cppcoreguidelines-macro-usage)

// control_reply's status: the command done, or refused (the text says why).
inline constexpr std::int32_t CONTROL_DONE = 0;
inline constexpr std::int32_t CONTROL_REFUSED = 1;

// Flags word.
inline constexpr std::uint32_t FLAG_STR1 = 1u << 0;     // string 1 given (else a null pointer)
inline constexpr std::uint32_t FLAG_STR2 = 1u << 1;     // string 2 given
inline constexpr std::uint32_t FLAG_PAYLOAD = 1u << 2;  // a payload (record) is carried, perhaps empty
inline constexpr std::uint32_t FLAG_SLOT = 1u << 3;     // req_resp: the caller gave a response slot
// ack: the reply (same token) rides in this datagram, its payload (when
// FLAG_PAYLOAD) as the ack's: one datagram instead of two where the answer
// is neither delayed nor held.
inline constexpr std::uint32_t FLAG_REPLY = 1u << 4;
// control_reply: more of this answer follows, in the next control_reply of
// the same token; the answer is the payloads in order. An answer of any
// size so fits datagrams of at most MAX_MESSAGE.
inline constexpr std::uint32_t FLAG_MORE = 1u << 5;
// The largest control answer, all pieces together. The daemon's true
// answers are bounded by its limits (a full call history at the highest
// max_call_history is at most 16384 lines of 4096 bytes, 64 MiB; the
// state at the default bounds some tens of MiB), and it refuses to send a
// larger one; a client gathers no more than this, so that a peer that
// answers without end cannot make it grow without end.
inline constexpr std::size_t MAX_ANSWER_BYTES = std::size_t{128} << 20;
inline constexpr std::uint32_t KNOWN_FLAGS = 0x3F;
// Flags only an answer carries: a request or control message with one is
// refused (ERR_FLAGS), not served as if it were plain.
inline constexpr std::uint32_t ANSWER_ONLY_FLAGS = FLAG_REPLY | FLAG_MORE;

// Statuses of error replies (their home: mts_socket_status.h; their names:
// mts_sim_status.h).
inline constexpr std::int32_t ERR_SHORT = MTS_SIM_WIRE_SHORT;
inline constexpr std::int32_t ERR_MAGIC = MTS_SIM_WIRE_MAGIC;
inline constexpr std::int32_t ERR_VERSION = MTS_SIM_WIRE_VERSION;
inline constexpr std::int32_t ERR_LENGTH = MTS_SIM_WIRE_LENGTH;
inline constexpr std::int32_t ERR_KIND = MTS_SIM_WIRE_KIND;
inline constexpr std::int32_t ERR_STRING = MTS_SIM_WIRE_STRING;
inline constexpr std::int32_t ERR_FLAGS = MTS_SIM_WIRE_FLAGS;
inline constexpr std::int32_t ERR_CONTROL = MTS_SIM_WIRE_CONTROL;
inline constexpr std::int32_t ERR_LIMIT = MTS_SIM_WIRE_LIMIT;
inline constexpr std::int32_t ERR_TOKEN = MTS_SIM_WIRE_TOKEN;

// The header as it lies in the datagram.
struct header_layout {
    unsigned char magic[4];
    unsigned char version[4];
    unsigned char kind[4];
    unsigned char opcode[4];
    unsigned char op_kind[4];
    unsigned char token[4];
    unsigned char status[4];
    unsigned char payload_length[4];
    unsigned char flags[4];
    char str1[STRING_FIELD];
    char str2[STRING_FIELD];
};
static_assert(offsetof(header_layout, magic) == 0);
static_assert(offsetof(header_layout, version) == 4);
static_assert(offsetof(header_layout, kind) == 8);
static_assert(offsetof(header_layout, opcode) == 12);
static_assert(offsetof(header_layout, op_kind) == 16);
static_assert(offsetof(header_layout, token) == 20);
static_assert(offsetof(header_layout, status) == 24);
static_assert(offsetof(header_layout, payload_length) == 28);
static_assert(offsetof(header_layout, flags) == 32);
static_assert(offsetof(header_layout, str1) == 36);
static_assert(offsetof(header_layout, str2) == 68);
inline constexpr std::size_t HEADER_SIZE = 100;
static_assert(sizeof(header_layout) == HEADER_SIZE);
inline constexpr std::size_t MAX_PAYLOAD = MAX_MESSAGE - HEADER_SIZE;

// A message in host terms. The strings are empty unless their flag is set.
struct message {
    kind type = kind::error;
    std::uint32_t opcode = 0;
    std::uint32_t op_kind = 0;
    std::uint32_t token = 0;
    std::int32_t status = 0;
    std::uint32_t flags = 0;
    std::string str1, str2;
    const unsigned char* payload = nullptr;  // points into the parsed datagram
    std::uint32_t payload_length = 0;
};

// Reads a datagram. 0 and *out filled, or the ERR_ status that tells what
// is wrong; out->token is filled whenever the header's token word was
// readable, so that an error reply can carry it. Nothing past `size`
// bytes is read.
std::int32_t parse(const unsigned char* data, std::size_t size, message* out);

// The datagram for m with `payload_length` bytes at `payload` (the message's
// own payload fields are ignored). Strings longer than STRING_FIELD - 1
// characters do not fit: the caller checks with fits().
bytes encode(const message& m, const void* payload, std::size_t payload_length);
bool fits(const char* str);

// True for the kinds a client sends.
bool is_request(kind k);

// The daemon's default socket: $SNMPD_SIM_SOCKET, else
// $XDG_RUNTIME_DIR/snmpd-sim.sock, else /tmp/snmpd-sim-<uid>/sock. A
// variable that is empty counts as unset. The transport, the daemon and
// its control program all find the socket by this one rule.
struct socket_place {
    std::string path;
    bool own_directory = false;  // the last fallback: the daemon makes its directory (0700)
};
socket_place default_socket_place();
inline std::string default_socket_path() { return default_socket_place().path; }

}  // namespace mts_wire
