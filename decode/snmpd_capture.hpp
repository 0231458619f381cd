// The tracer's capture format: a libpcap file of link type LINKTYPE_USER0
// whose packets are one transport call each. Written by the tracer,
// dissected by tools/wireshark/snmpd_trace.lua, read back by replay.
//
// Everything is big-endian, whatever the machine that wrote it: the file
// header (magic A1 B2 C3 D4), each record header, and the packet header
// below. The payload after the packet header is the record as it crossed
// the transport (its own fields big-endian already), with the password
// fields zeroed.
//
// Packet header, version 1 (68 bytes, then the two strings, then the
// payload at offset header_length):
//   0    1  version       1
//   1    1  direction     0 request, 1 reply, 2 call (result only)
//   2    1  function      snmpd::decode::transport_fn
//   3    1  reserved      0
//   4    4  header_length offset of the payload (68 + both strings' lengths)
//   8    4  flags         the packet_flag bits below
//   12   4  opcode        0 where the call has none
//   16   4  kind          0 where the call has none
//   20   4  token         0 where the call has none
//   24   4  result        the call's result (signed); for mts_payload_* the size
//   28   4  length        the request length word, the payload length given,
//                         or the reply's length (its bytes may be cut, see
//                         the pcap record's original length)
//   32   4  timeout
//   36   4  node          destination node (mts_addr)
//   40   4  sap           destination sap (mts_addr, or cmi_req_resp's sap)
//   44   4  handle
//   48   4  pid
//   52   4  tid
//   56   4  elapsed_us    time spent in the call
//   60   4  str1_length   0xFFFFFFFF: a null pointer
//   64   4  str2_length   0xFFFFFFFF: a null pointer
//
// Packets:
//   request  cmi_req_resp, cmi_send_request, mts_send: the request payload.
//            A cmi_req_resp that got a reply buffer is followed by its reply.
//   reply    cmi_req_resp: the reply buffer (flag REPLY_BUFFER on the
//            request). mts_recv: a received payload, written when the
//            caller has read both its address and its size (flag
//            NO_PAYLOAD: the message had none); opcode is the direct query
//            it answers when known, token the one the receive asked for.
//   call     mts_rr_token_get (token), mts_recv (result, the 40-byte
//            receive options as ten big-endian words, flag OPTS when
//            given), sysmgr_heartbeat (result, its argument as one word),
//            mts_payload_size when the size is read before the payload or
//            without it (length: the size).
#pragma once

#include <cstddef>
#include <cstdint>

#include "snmpd_decode.hpp"

namespace snmpd::capture {

inline constexpr std::uint32_t PCAP_MAGIC = 0xA1B2C3D4u;  // microsecond timestamps
inline constexpr std::uint16_t PCAP_VERSION_MAJOR = 2;
inline constexpr std::uint16_t PCAP_VERSION_MINOR = 4;
inline constexpr std::uint32_t PCAP_SNAPLEN = 65535;
inline constexpr std::uint32_t LINKTYPE_USER0 = 147;
inline constexpr std::size_t PCAP_FILE_HEADER_SIZE = 24;
inline constexpr std::size_t PCAP_RECORD_HEADER_SIZE = 16;

inline constexpr std::uint8_t PACKET_VERSION = 1;
inline constexpr std::size_t PACKET_HEADER_SIZE = 68;
inline constexpr std::uint32_t NULL_STRING = 0xFFFFFFFFu;

// The headers as they lie in the file, every word big-endian (written and
// read through byte_order.hpp's pairs at these offsets).
//
// pcap file header (24 bytes):      pcap record header (16 bytes):
//   0  4  magic                       0  4  seconds
//   4  2  version_major               4  4  microseconds
//   6  2  version_minor               8  4  captured
//   8  4  this_zone                   12 4  original
//   12 4  sigfigs
//   16 4  snaplen
//   20 4  linktype
struct pcap_file_header_layout {
    unsigned char magic[4];
    unsigned char version_major[2];
    unsigned char version_minor[2];
    unsigned char this_zone[4];
    unsigned char sigfigs[4];
    unsigned char snaplen[4];
    unsigned char linktype[4];
};
static_assert(offsetof(pcap_file_header_layout, version_major) == 4);
static_assert(offsetof(pcap_file_header_layout, version_minor) == 6);
static_assert(offsetof(pcap_file_header_layout, this_zone) == 8);
static_assert(offsetof(pcap_file_header_layout, sigfigs) == 12);
static_assert(offsetof(pcap_file_header_layout, snaplen) == 16);
static_assert(offsetof(pcap_file_header_layout, linktype) == 20);
static_assert(sizeof(pcap_file_header_layout) == PCAP_FILE_HEADER_SIZE);

struct pcap_record_header_layout {
    unsigned char seconds[4];
    unsigned char microseconds[4];
    unsigned char captured[4];
    unsigned char original[4];
};
static_assert(offsetof(pcap_record_header_layout, microseconds) == 4);
static_assert(offsetof(pcap_record_header_layout, captured) == 8);
static_assert(offsetof(pcap_record_header_layout, original) == 12);
static_assert(sizeof(pcap_record_header_layout) == PCAP_RECORD_HEADER_SIZE);

// The packet header (the diagram at the top of this file).
struct packet_header_layout {
    unsigned char version;
    unsigned char dir;
    unsigned char function;
    unsigned char reserved;
    unsigned char header_length[4];
    unsigned char flags[4];
    unsigned char opcode[4];
    unsigned char kind[4];
    unsigned char token[4];
    unsigned char result[4];
    unsigned char length[4];
    unsigned char timeout[4];
    unsigned char node[4];
    unsigned char sap[4];
    unsigned char handle[4];
    unsigned char pid[4];
    unsigned char tid[4];
    unsigned char elapsed_us[4];
    unsigned char str1_length[4];
    unsigned char str2_length[4];
};
static_assert(offsetof(packet_header_layout, dir) == 1);
static_assert(offsetof(packet_header_layout, function) == 2);
static_assert(offsetof(packet_header_layout, reserved) == 3);
static_assert(offsetof(packet_header_layout, header_length) == 4);
static_assert(offsetof(packet_header_layout, flags) == 8);
static_assert(offsetof(packet_header_layout, opcode) == 12);
static_assert(offsetof(packet_header_layout, kind) == 16);
static_assert(offsetof(packet_header_layout, token) == 20);
static_assert(offsetof(packet_header_layout, result) == 24);
static_assert(offsetof(packet_header_layout, length) == 28);
static_assert(offsetof(packet_header_layout, timeout) == 32);
static_assert(offsetof(packet_header_layout, node) == 36);
static_assert(offsetof(packet_header_layout, sap) == 40);
static_assert(offsetof(packet_header_layout, handle) == 44);
static_assert(offsetof(packet_header_layout, pid) == 48);
static_assert(offsetof(packet_header_layout, tid) == 52);
static_assert(offsetof(packet_header_layout, elapsed_us) == 56);
static_assert(offsetof(packet_header_layout, str1_length) == 60);
static_assert(offsetof(packet_header_layout, str2_length) == 64);
static_assert(sizeof(packet_header_layout) == PACKET_HEADER_SIZE);

enum class direction : std::uint8_t { request = 0, reply = 1, call = 2 };

// Bits of the flags word: which fields the call has, and what came back.
enum packet_flag : std::uint32_t {
    HAS_OPCODE = 1u << 0,
    HAS_KIND = 1u << 1,
    HAS_RESULT = 1u << 2,
    HAS_LENGTH = 1u << 3,
    HAS_TIMEOUT = 1u << 4,
    HAS_DEST = 1u << 5,  // node and sap (cmi_req_resp: sap only)
    HAS_HANDLE = 1u << 6,
    HAS_TOKEN = 1u << 7,
    SLOT_GIVEN = 1u << 8,    // cmi_req_resp was given a response slot
    REPLY_BUFFER = 1u << 9,  // a reply buffer came back (its packet follows)
    NO_PAYLOAD = 1u << 10,   // reply: the message carried no payload
    PASSWORDS_ZEROED = 1u << 11,
    STRINGS_CUT = 1u << 12,  // a string longer than MAX_STRING was cut
    OPTS = 1u << 13,         // mts_recv: receive options given (the payload)
    LENGTH_NULL = 1u << 14,  // cmi_req_resp: the request length pointer was null
};

// A string argument is captured up to this many bytes.
inline constexpr std::uint32_t MAX_STRING = 256;

// The packet header's fields, in host order.
struct packet_header {
    std::uint8_t version;
    direction dir;
    decode::transport_fn function;
    std::uint32_t header_length;
    std::uint32_t flags;
    std::uint32_t opcode;
    std::uint32_t kind;
    std::uint32_t token;
    std::int32_t result;
    std::uint32_t length;
    std::uint32_t timeout;
    std::uint32_t node;
    std::uint32_t sap;
    std::uint32_t handle;
    std::uint32_t pid;
    std::uint32_t tid;
    std::uint32_t elapsed_us;
    std::uint32_t str1_length;
    std::uint32_t str2_length;
};

// Writes the fixed 68 bytes of `h` to `out` (header_length as given).
void write_packet_header(const packet_header& h, unsigned char* out);

// A packet read back: its header, its strings (null for a null pointer)
// and its payload, all pointing into the packet's bytes.
struct packet_view {
    packet_header header;
    const unsigned char* str1;
    const unsigned char* str2;
    const unsigned char* payload;
    std::size_t payload_size;
};

// Reads a packet of `size` bytes. False, with `out` unspecified, when the
// bytes are not a version 1 packet: too short, an unknown version,
// direction or function, or a header or string length that does not fit.
bool read_packet(const unsigned char* data, std::size_t size, packet_view& out);

// The pcap file header (24 bytes) and a record header (16 bytes).
void write_file_header(unsigned char* out);
void write_record_header(std::uint32_t seconds, std::uint32_t microseconds, std::uint32_t captured,
                         std::uint32_t original, unsigned char* out);

}  // namespace snmpd::capture
