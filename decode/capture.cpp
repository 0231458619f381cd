// The tracer's capture format: writing and reading its headers.
#include <cstddef>
#include <cstring>

#include "byte_order.hpp"
#include "snmpd_capture.hpp"

namespace snmpd::capture {
namespace {

using frame::load_be32;
using frame::store_be16;
using frame::store_be32;
using L = packet_header_layout;
using F = pcap_file_header_layout;
using R = pcap_record_header_layout;

// Turns the tracer's headers into bytes and back, with offsetof on the layout structs fixing each
// field's place and the big-endian helpers its byte order. A packet is the fixed header, then the
// text of two optional strings, then the payload, and read_packet checks that shape before it
// hands out pointers. The writers fill only fixed-size headers, so the caller appends strings and
// payload itself. A length of NULL_STRING marks an absent string and counts as no bytes, which
// keeps it apart from an empty one.
std::size_t string_bytes(std::uint32_t length) { return length == NULL_STRING ? 0 : length; }

}  // namespace

// Copies the lengths as given without checking them: header_length must already equal
// PACKET_HEADER_SIZE plus both string sizes, or read_packet will refuse the packet. The caller
// provides room for the whole fixed header in out.
void write_packet_header(const packet_header& h, unsigned char* out) {
    out[offsetof(L, version)] = h.version;
    out[offsetof(L, dir)] = static_cast<unsigned char>(h.dir);
    out[offsetof(L, function)] = static_cast<unsigned char>(h.function);
    out[offsetof(L, reserved)] = 0;
    store_be32(out + offsetof(L, header_length), h.header_length);
    store_be32(out + offsetof(L, flags), h.flags);
    store_be32(out + offsetof(L, opcode), h.opcode);
    store_be32(out + offsetof(L, kind), h.kind);
    store_be32(out + offsetof(L, token), h.token);
    store_be32(out + offsetof(L, result), static_cast<std::uint32_t>(h.result));
    store_be32(out + offsetof(L, length), h.length);
    store_be32(out + offsetof(L, timeout), h.timeout);
    store_be32(out + offsetof(L, node), h.node);
    store_be32(out + offsetof(L, sap), h.sap);
    store_be32(out + offsetof(L, handle), h.handle);
    store_be32(out + offsetof(L, pid), h.pid);
    store_be32(out + offsetof(L, tid), h.tid);
    store_be32(out + offsetof(L, elapsed_us), h.elapsed_us);
    store_be32(out + offsetof(L, str1_length), h.str1_length);
    store_be32(out + offsetof(L, str2_length), h.str2_length);
}

// The view borrows from data, so the buffer must outlive it. On false, out may already be partly
// filled and must not be used.
bool read_packet(const unsigned char* data, std::size_t size, packet_view& out) {
    if (data == nullptr || size < PACKET_HEADER_SIZE) return false;
    packet_header& h = out.header;
    h.version = data[offsetof(L, version)];
    const unsigned char dir = data[offsetof(L, dir)];
    const unsigned char function = data[offsetof(L, function)];
    if (h.version != PACKET_VERSION || dir > static_cast<unsigned char>(direction::call)) return false;
    h.dir = static_cast<direction>(dir);
    // The name table doubles as the list of valid function numbers, so a number without a name
    // rejects the packet.
    if (decode::transport_fn_name(static_cast<decode::transport_fn>(function)) == nullptr) return false;
    h.function = static_cast<decode::transport_fn>(function);
    h.header_length = load_be32(data + offsetof(L, header_length));
    h.flags = load_be32(data + offsetof(L, flags));
    h.opcode = load_be32(data + offsetof(L, opcode));
    h.kind = load_be32(data + offsetof(L, kind));
    h.token = load_be32(data + offsetof(L, token));
    h.result = static_cast<std::int32_t>(load_be32(data + offsetof(L, result)));
    h.length = load_be32(data + offsetof(L, length));
    h.timeout = load_be32(data + offsetof(L, timeout));
    h.node = load_be32(data + offsetof(L, node));
    h.sap = load_be32(data + offsetof(L, sap));
    h.handle = load_be32(data + offsetof(L, handle));
    h.pid = load_be32(data + offsetof(L, pid));
    h.tid = load_be32(data + offsetof(L, tid));
    h.elapsed_us = load_be32(data + offsetof(L, elapsed_us));
    h.str1_length = load_be32(data + offsetof(L, str1_length));
    h.str2_length = load_be32(data + offsetof(L, str2_length));
    const std::size_t s1 = string_bytes(h.str1_length);
    const std::size_t s2 = string_bytes(h.str2_length);
    // Both sizes are bounded before they are added below; NULL_STRING passes because it counts as
    // 0.
    if (s1 > MAX_STRING || s2 > MAX_STRING) return false;
    // The stated length must match exactly. With str1_length 5 and str2_length NULL_STRING it has
    // to be PACKET_HEADER_SIZE + 5, and the payload starts there. The check against size also
    // keeps the payload_size subtraction from wrapping.
    if (h.header_length != PACKET_HEADER_SIZE + s1 + s2 || h.header_length > size) return false;
    // An empty string gets a non-null pointer with length 0; only NULL_STRING gives null.
    out.str1 = h.str1_length == NULL_STRING ? nullptr : data + PACKET_HEADER_SIZE;
    out.str2 = h.str2_length == NULL_STRING ? nullptr : data + PACKET_HEADER_SIZE + s1;
    out.payload = data + h.header_length;
    out.payload_size = size - h.header_length;
    return true;
}

void write_file_header(unsigned char* out) {
    store_be32(out + offsetof(F, magic), PCAP_MAGIC);
    store_be16(out + offsetof(F, version_major), PCAP_VERSION_MAJOR);
    store_be16(out + offsetof(F, version_minor), PCAP_VERSION_MINOR);
    store_be32(out + offsetof(F, this_zone), 0);
    store_be32(out + offsetof(F, sigfigs), 0);  // timestamp accuracy
    store_be32(out + offsetof(F, snaplen), PCAP_SNAPLEN);
    store_be32(out + offsetof(F, linktype), LINKTYPE_USER0);
}

// Both sizes are stored as passed, with no check of one against the other.
void write_record_header(std::uint32_t seconds, std::uint32_t microseconds, std::uint32_t captured,
                         std::uint32_t original, unsigned char* out) {
    store_be32(out + offsetof(R, seconds), seconds);
    store_be32(out + offsetof(R, microseconds), microseconds);
    store_be32(out + offsetof(R, captured), captured);
    store_be32(out + offsetof(R, original), original);
}

}  // namespace snmpd::capture
