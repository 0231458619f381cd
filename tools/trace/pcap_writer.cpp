// The tracer's capture format (snmpd_capture.hpp): pcap packets of a call,
// password fields zeroed.
#include "writer_support.hpp"

#include <algorithm>
#include <iterator>

namespace snmpd::trace {
namespace {

using namespace snmpd::decode;
using namespace snmpd::capture;

// Masked stretches are written straight from this array, so it must be at least as long as the
// longest range secret_ranges can give.
constexpr unsigned char zeros[128] = {};
static_assert(sizeof zeros >= 81, "covers a password field");

// A null string gives the marker NULL_STRING, which keeps it apart from an empty one of length 0.
// Scanning one byte past MAX_STRING tells a string of exactly that length from a longer one. `cut`
// is set but not cleared here, so one variable serves both strings.
std::uint32_t string_length(const char* s, bool& cut) {
    if (s == nullptr) return NULL_STRING;
    const std::size_t n = strnlen(s, MAX_STRING + 1);
    cut = cut || n > MAX_STRING;
    return static_cast<std::uint32_t>(n > MAX_STRING ? MAX_STRING : n);
}

// One packet: record header, packet header, strings, then the payload with
// its secret ranges replaced by zeros. At most PCAP_SNAPLEN bytes are
// captured; the record's original length says how many there were.
bool write_packet(int fd, std::uint64_t wall_us, packet_header h, const char* str1, const char* str2,
                  const void* payload, std::size_t payload_length, const byte_range* secrets,
                  std::size_t secret_count) {
    bool cut = false;
    h.version = PACKET_VERSION;
    h.pid = process_id();
    h.tid = thread_id();
    h.str1_length = string_length(str1, cut);
    h.str2_length = string_length(str2, cut);
    if (cut) h.flags |= STRINGS_CUT;
    if (secret_count > 0) h.flags |= PASSWORDS_ZEROED;
    // NULL_STRING is a marker, not a size: a null string must add nothing to header_length and no
    // entry to the iovec.
    const std::size_t s1 = h.str1_length == NULL_STRING ? 0 : h.str1_length;
    const std::size_t s2 = h.str2_length == NULL_STRING ? 0 : h.str2_length;
    h.header_length = static_cast<std::uint32_t>(PACKET_HEADER_SIZE + s1 + s2);

    // The subtraction is unsigned, so the packet header and two strings of MAX_STRING must fit
    // within PCAP_SNAPLEN. With room for 100 bytes and a payload of 150, 100 are captured while
    // the original length still counts 150.
    const std::size_t original = h.header_length + payload_length;
    const std::size_t room = PCAP_SNAPLEN - h.header_length;
    const std::size_t captured_payload = payload_length < room ? payload_length : room;

    unsigned char record_header[PCAP_RECORD_HEADER_SIZE];
    unsigned char packet_header_bytes[PACKET_HEADER_SIZE];
    // Wall time is split into seconds and microseconds: 1500000 becomes 1 and 500000.
    write_record_header(static_cast<std::uint32_t>(wall_us / 1000000),
                        static_cast<std::uint32_t>(wall_us % 1000000),
                        static_cast<std::uint32_t>(h.header_length + captured_payload),
                        static_cast<std::uint32_t>(std::min<std::uint64_t>(original, UINT32_MAX)), record_header);
    write_packet_header(h, packet_header_bytes);

    // Room for the two headers and two strings, then a clear stretch and a zeroed one for each of
    // at most two secrets, then the tail. A caller passing more secrets must enlarge it.
    iovec iov[4 + 2 * 2 + 1];
    int n = 0;
    iov[n++] = {record_header, sizeof record_header};
    iov[n++] = {packet_header_bytes, sizeof packet_header_bytes};
    if (s1 > 0) iov[n++] = {const_cast<char*>(str1), s1};
    if (s2 > 0) iov[n++] = {const_cast<char*>(str2), s2};
    const auto* p = static_cast<const unsigned char*>(payload);
    std::size_t at = 0;
    // `at` is the payload offset reached so far, so ranges must come in ascending order without
    // overlap. With 100 bytes captured and a secret of 81 at offset 10, bytes 0 to 9 go out as
    // they are, 10 to 90 as zeros, and the tail below adds 91 to 99.
    for (std::size_t i = 0; i < secret_count && at < captured_payload; ++i) {
        // Both ends are held to the captured part, so the bytes written match the length already
        // put in the record header. A secret of 81 at offset 90 of 100 captured bytes yields 10
        // zeros.
        const std::size_t start = secrets[i].offset < captured_payload ? secrets[i].offset : captured_payload;
        std::size_t end = secrets[i].offset + secrets[i].size;
        if (end > captured_payload) end = captured_payload;
        if (start > at) iov[n++] = {const_cast<unsigned char*>(p + at), start - at};
        if (end > start) iov[n++] = {const_cast<unsigned char*>(zeros), end - start};
        at = end > at ? end : at;
    }
    if (captured_payload > at) iov[n++] = {const_cast<unsigned char*>(p + at), captured_payload - at};
    return write_all(fd, iov, n);
}

// Leaves version, process and thread ids, string lengths and header_length to write_packet, which
// sets them on its own copy.
packet_header header_of(const event& e, direction dir) {
    packet_header h{};
    h.dir = dir;
    h.function = e.fn;
    h.flags = e.flags;
    h.opcode = e.opcode;
    h.kind = e.kind;
    h.token = e.token;
    h.result = e.result;
    h.length = e.length;
    h.timeout = e.timeout;
    h.node = e.node;
    h.sap = e.sap;
    h.handle = static_cast<std::uint32_t>(e.handle);
    h.elapsed_us = e.elapsed_us;
    return h;
}

}  // namespace

bool write_pcap(int fd, const event& e) {
    switch (e.fn) {
        case transport_fn::cmi_req_resp:
        case transport_fn::cmi_send_request:
        case transport_fn::mts_send: {
            byte_range secrets[MAX_SECRET_RANGES];
            const std::size_t n = secret_ranges(e.fn, e.opcode, e.payload_length, secrets, std::size(secrets));
            if (!write_packet(fd, e.wall_us, header_of(e, direction::request), e.str1, e.str2, e.payload,
                              e.payload_length, secrets, n))
                return false;
            if (!e.has_reply) return true;
            packet_header h = header_of(e, direction::reply);
            h.flags = HAS_OPCODE | HAS_KIND | HAS_RESULT | HAS_LENGTH | HAS_HANDLE;
            h.length = static_cast<std::uint32_t>(e.reply_length);
            const std::size_t m = secret_ranges(e.fn, e.opcode, e.reply_length, secrets, std::size(secrets));
            return write_packet(fd, e.wall_us + e.elapsed_us, h, nullptr, nullptr, e.reply, e.reply_length,
                                secrets, m);
        }
        case transport_fn::mts_payload_get:
        case transport_fn::mts_payload_size: {
            if (!e.has_reply) {
                // Written once both have been read; a size read first (or
                // alone: the caller leaves a payload of the wrong size
                // unread) goes out as a call, so that replay reports the
                // same size.
                if (e.fn != transport_fn::mts_payload_size) return true;
                return write_packet(fd, e.wall_us, header_of(e, direction::call), nullptr, nullptr, nullptr, 0,
                                    nullptr, 0);
            }
            packet_header h = header_of(e, direction::reply);
            h.function = transport_fn::mts_recv;
            h.opcode = e.reply_opcode;
            h.length = static_cast<std::uint32_t>(e.reply_length);
            h.flags = (e.flags & HAS_TOKEN) | HAS_LENGTH | (e.reply_opcode != 0 ? HAS_OPCODE : 0u) |
                      (e.reply == nullptr ? NO_PAYLOAD : 0u);
            h.result = 0;
            byte_range secrets[MAX_SECRET_RANGES];
            const std::size_t n = e.reply_opcode != 0 ? secret_ranges(transport_fn::mts_recv, e.reply_opcode,
                                                                      e.reply_length, secrets, std::size(secrets))
                                                      : 0;
            return write_packet(fd, e.wall_us, h, nullptr, nullptr, e.reply, e.reply_length, secrets, n);
        }
        case transport_fn::mts_rr_token_get:
        case transport_fn::mts_recv:
        case transport_fn::sysmgr_heartbeat:
            return write_packet(fd, e.wall_us, header_of(e, direction::call), nullptr, nullptr, e.payload,
                                e.payload_length, nullptr, 0);
        case transport_fn::mts_drop: return true;
    }
    return true;
}

// Must come before the first packet and only once per file; open_output sees to that by checking
// for an empty file under its lock.
bool write_pcap_file_header(int fd) {
    unsigned char header[PCAP_FILE_HEADER_SIZE];
    write_file_header(header);
    iovec iov{header, sizeof header};
    return write_all(fd, &iov, 1);
}

}  // namespace snmpd::trace
