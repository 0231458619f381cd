// The tracer's capture format: writing and reading its headers.
#include <cstring>

#include "byte_order.hpp"
#include "snmpd_capture.hpp"

namespace snmpd::capture {
namespace {

using frame::load_be32;
using frame::store_be32;

// Offsets of the packet header's words.
enum : std::size_t {
    // Bytes 0 to 3 hold the version, the direction, the function and a zero; from here on come
    // sixteen big-endian words without gaps. Writer and reader share these offsets, so moving one
    // changes the format for both.
    AT_HEADER_LENGTH = 4,
    AT_FLAGS = 8,
    AT_OPCODE = 12,
    AT_KIND = 16,
    AT_TOKEN = 20,
    AT_RESULT = 24,
    AT_LENGTH = 28,
    AT_TIMEOUT = 32,
    AT_NODE = 36,
    AT_SAP = 40,
    AT_HANDLE = 44,
    AT_PID = 48,
    AT_TID = 52,
    AT_ELAPSED = 56,
    AT_STR1_LENGTH = 60,
    AT_STR2_LENGTH = 64,
};
// The last word ends where the fixed header ends, 64 + 4 = 68; a header size changed on its own
// stops the build.
static_assert(AT_STR2_LENGTH + 4 == PACKET_HEADER_SIZE);

void store_be16(unsigned char* out, std::uint16_t value) {
    out[0] = static_cast<unsigned char>(value >> 8);
    out[1] = static_cast<unsigned char>(value);
}

// NULL_STRING marks a null pointer and takes no bytes in the packet, which keeps it distinct from
// an empty string of length 0.
std::size_t string_bytes(std::uint32_t length) { return length == NULL_STRING ? 0 : length; }

}  // namespace

// Writes the 68 fixed bytes only; the strings and the payload are for the caller to append.
// header_length is stored as given, and read_packet refuses the packet unless it is 68 plus both
// string lengths.
void write_packet_header(const packet_header& h, unsigned char* out) {
    out[0] = h.version;
    out[1] = static_cast<unsigned char>(h.dir);
    out[2] = static_cast<unsigned char>(h.function);
    out[3] = 0;
    store_be32(out + AT_HEADER_LENGTH, h.header_length);
    store_be32(out + AT_FLAGS, h.flags);
    store_be32(out + AT_OPCODE, h.opcode);
    store_be32(out + AT_KIND, h.kind);
    store_be32(out + AT_TOKEN, h.token);
    // The cast keeps the bit pattern, so -1 is stored as four 0xff bytes and read_packet casts it
    // back.
    store_be32(out + AT_RESULT, static_cast<std::uint32_t>(h.result));
    store_be32(out + AT_LENGTH, h.length);
    store_be32(out + AT_TIMEOUT, h.timeout);
    store_be32(out + AT_NODE, h.node);
    store_be32(out + AT_SAP, h.sap);
    store_be32(out + AT_HANDLE, h.handle);
    store_be32(out + AT_PID, h.pid);
    store_be32(out + AT_TID, h.tid);
    store_be32(out + AT_ELAPSED, h.elapsed_us);
    store_be32(out + AT_STR1_LENGTH, h.str1_length);
    store_be32(out + AT_STR2_LENGTH, h.str2_length);
}

// Fills a view, not a copy: the strings and payload point into `data`, which has to outlive `out`.
// The strings carry no terminator, so use the header's lengths. On false, `out` may be partly
// filled.
bool read_packet(const unsigned char* data, std::size_t size, packet_view& out) {
    if (data == nullptr || size < PACKET_HEADER_SIZE) return false;
    packet_header& h = out.header;
    h.version = data[0];
    if (h.version != PACKET_VERSION || data[1] > static_cast<unsigned char>(direction::call)) return false;
    h.dir = static_cast<direction>(data[1]);
    // Only function codes with a name pass; 0 and codes past the name table are refused.
    if (decode::transport_fn_name(static_cast<decode::transport_fn>(data[2])) == nullptr) return false;
    h.function = static_cast<decode::transport_fn>(data[2]);
    h.header_length = load_be32(data + AT_HEADER_LENGTH);
    h.flags = load_be32(data + AT_FLAGS);
    h.opcode = load_be32(data + AT_OPCODE);
    h.kind = load_be32(data + AT_KIND);
    h.token = load_be32(data + AT_TOKEN);
    h.result = static_cast<std::int32_t>(load_be32(data + AT_RESULT));
    h.length = load_be32(data + AT_LENGTH);
    h.timeout = load_be32(data + AT_TIMEOUT);
    h.node = load_be32(data + AT_NODE);
    h.sap = load_be32(data + AT_SAP);
    h.handle = load_be32(data + AT_HANDLE);
    h.pid = load_be32(data + AT_PID);
    h.tid = load_be32(data + AT_TID);
    h.elapsed_us = load_be32(data + AT_ELAPSED);
    h.str1_length = load_be32(data + AT_STR1_LENGTH);
    h.str2_length = load_be32(data + AT_STR2_LENGTH);
    const std::size_t s1 = string_bytes(h.str1_length);
    const std::size_t s2 = string_bytes(h.str2_length);
    if (s1 > MAX_STRING || s2 > MAX_STRING) return false;
    // With strings of 5 bytes and null, the header must say 68 + 5 + 0 = 73. The check against
    // `size` keeps the payload subtraction below from wrapping.
    if (h.header_length != PACKET_HEADER_SIZE + s1 + s2 || h.header_length > size) return false;
    out.str1 = h.str1_length == NULL_STRING ? nullptr : data + PACKET_HEADER_SIZE;
    out.str2 = h.str2_length == NULL_STRING ? nullptr : data + PACKET_HEADER_SIZE + s1;
    out.payload = data + h.header_length;
    out.payload_size = size - h.header_length;
    return true;
}

// Writes 24 bytes. A pcap reader learns the byte order from the magic number, so the remaining
// fields must be big-endian like it.
void write_file_header(unsigned char* out) {
    store_be32(out, PCAP_MAGIC);
    store_be16(out + 4, PCAP_VERSION_MAJOR);
    store_be16(out + 6, PCAP_VERSION_MINOR);
    store_be32(out + 8, 0);   // this zone
    store_be32(out + 12, 0);  // timestamp accuracy
    store_be32(out + 16, PCAP_SNAPLEN);
    store_be32(out + 20, LINKTYPE_USER0);
}

// Writes the 16 bytes that precede each packet; `captured` is the number of bytes that follow,
// `original` the packet's full length.
void write_record_header(std::uint32_t seconds, std::uint32_t microseconds, std::uint32_t captured,
                         std::uint32_t original, unsigned char* out) {
    store_be32(out, seconds);
    store_be32(out + 4, microseconds);
    store_be32(out + 8, captured);
    store_be32(out + 12, original);
}

}  // namespace snmpd::capture
