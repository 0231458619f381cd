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
