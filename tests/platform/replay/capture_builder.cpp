/*
 * Builds a capture in memory, one tracer packet at a time. packet_bytes lays a packet out as
 * header, strings and payload; add wraps it in a pcap record and hands it to add_raw, which
 * appends it to the buffer the constructor began with the file header. The methods for single
 * transport calls fill in the flags, and the follow-up packets, that such a call leaves in a
 * capture, and go through add. Packets therefore stand in the file in the order of the calls, and
 * the packet numbers in reader messages follow from that order.
 */
#include "capture_builder.hpp"

namespace replay_test {

// Shifting and narrowing keep one byte each, so the result does not depend on the host's byte
// order: 0x1001 becomes 00 00 10 01.
bytes be32(std::uint32_t v) {
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

// Opcode 4852 (0x12F4), token 0x1001 and status 0 give 00 00 12 F4, 00 00 10 01, 00 00 00 00.
bytes async_reply(std::uint32_t opcode, std::uint32_t token, std::uint32_t status) {
    bytes b = be32(opcode);
    for (std::uint32_t w : {token, status}) {
        const bytes part = be32(w);
        b.insert(b.end(), part.begin(), part.end());
    }
    return b;
}

bytes packet_bytes(const packet& p) {
    cap::packet_header h{};
    h.version = cap::PACKET_VERSION;
    h.dir = p.dir;
    h.function = p.function;
    h.flags = p.flags;
    h.opcode = p.opcode;
    h.kind = p.kind;
    h.token = p.token;
    h.result = p.result;
    // The length is the caller's and is not taken from the payload, so a test can state one that
    // disagrees with the bytes that follow.
    h.length = p.length;
    h.handle = p.handle;
    h.pid = p.pid;
    h.tid = p.tid;
    // A missing string is marked NULL_STRING and an empty one has length 0; neither adds bytes, so
    // only this field tells them apart.
    h.str1_length = p.str1 ? static_cast<std::uint32_t>(p.str1->size()) : cap::NULL_STRING;
    h.str2_length = p.str2 ? static_cast<std::uint32_t>(p.str2->size()) : cap::NULL_STRING;
    // The header length covers the strings but not the payload, which starts right after it:
    // strings of 5 and 3 bytes after the 68-byte header give 76.
    h.header_length = static_cast<std::uint32_t>(cap::PACKET_HEADER_SIZE + (p.str1 ? p.str1->size() : 0) +
                                                 (p.str2 ? p.str2->size() : 0));
    bytes out(cap::PACKET_HEADER_SIZE);
    cap::write_packet_header(h, out.data());
    if (p.str1) out.insert(out.end(), p.str1->begin(), p.str1->end());
    if (p.str2) out.insert(out.end(), p.str2->begin(), p.str2->end());
    out.insert(out.end(), p.payload.begin(), p.payload.end());
    return out;
}

capture_builder::capture_builder() : file_(cap::PCAP_FILE_HEADER_SIZE) { cap::write_file_header(file_.data()); }

capture_builder& capture_builder::add(const packet& p) {
    const bytes b = packet_bytes(p);
    return add_raw(b, static_cast<std::uint32_t>(b.size()), static_cast<std::uint32_t>(b.size()));
}

capture_builder& capture_builder::add_raw(const bytes& data, std::uint32_t captured, std::uint32_t original) {
    unsigned char header[cap::PCAP_RECORD_HEADER_SIZE];
    // The time is fixed so that the same calls give the same bytes on every run, which the
    // comparison with a handwritten capture needs. Both lengths are written as given, unchecked
    // against data.
    cap::write_record_header(1767225600, 0, captured, original, header);
    file_.insert(file_.end(), header, header + sizeof header);
    file_.insert(file_.end(), data.begin(), data.end());
    return *this;
}

capture_builder& capture_builder::req_resp(std::uint32_t opcode, std::uint32_t kind, const bytes& payload,
                                           std::int32_t result, std::optional<bytes> reply) {
    packet p;
    p.function = transport_fn::cmi_req_resp;
    // REPLY_BUFFER announces a reply packet right after this one; the reader refuses a capture in
    // which the announced packet is missing.
    p.flags = cap::HAS_OPCODE | cap::HAS_KIND | cap::HAS_RESULT | cap::HAS_LENGTH | cap::SLOT_GIVEN |
              (reply ? cap::REPLY_BUFFER : 0u);
    p.opcode = opcode;
    p.kind = kind;
    p.result = result;
    p.length = static_cast<std::uint32_t>(payload.size());
    p.payload = payload;
    add(p);
    if (reply) {
        // The copy keeps the opcode and kind of its request; the flags are set anew because a
        // reply packet states no result.
        packet r = p;
        r.dir = cap::direction::reply;
        r.flags = cap::HAS_OPCODE | cap::HAS_KIND | cap::HAS_LENGTH;
        r.length = static_cast<std::uint32_t>(reply->size());
        r.payload = *reply;
        add(r);
    }
    return *this;
}

capture_builder& capture_builder::send_request(std::uint32_t opcode, std::uint32_t kind, const bytes& payload,
                                               std::int32_t result, std::uint32_t token) {
    packet p;
    p.function = transport_fn::cmi_send_request;
    p.flags = cap::HAS_OPCODE | cap::HAS_KIND | cap::HAS_RESULT | cap::HAS_LENGTH;
    p.opcode = opcode;
    p.kind = kind;
    p.result = result;
    p.length = static_cast<std::uint32_t>(payload.size());
    p.payload = payload;
    add(p);
    // The request packet carries no token: it follows in a packet of its own, as from the
    // mts_rr_token_get call that fetched it. One send_request thus takes two packet numbers.
    packet t;
    t.dir = cap::direction::call;
    t.function = transport_fn::mts_rr_token_get;
    t.flags = cap::HAS_TOKEN;
    t.token = token;
    return add(t);
}

capture_builder& capture_builder::send(std::uint32_t opcode, std::int32_t result, std::uint32_t token) {
    packet p;
    p.function = transport_fn::mts_send;
    // Here the token is in the request packet itself. HAS_LENGTH with length 0 records a request
    // without payload.
    p.flags = cap::HAS_OPCODE | cap::HAS_RESULT | cap::HAS_LENGTH | cap::HAS_TOKEN;
    p.opcode = opcode;
    p.result = result;
    p.token = token;
    return add(p);
}

capture_builder& capture_builder::recv(std::uint32_t handle, std::uint32_t token, std::int32_t result,
                                       std::optional<bytes> payload) {
    packet c;
    c.dir = cap::direction::call;
    c.function = transport_fn::mts_recv;
    c.flags = cap::HAS_RESULT | cap::HAS_HANDLE | cap::OPTS;
    c.handle = handle;
    c.result = result;
    c.payload = bytes(40, 0);
    // The token asked for is word 3 of the 40 option bytes, at offsets 12 to 15: 0x1001 sets byte
    // 14 to 0x10 and byte 15 to 0x01.
    const bytes word3 = be32(token);
    for (std::size_t i = 0; i < 4; ++i) c.payload[12 + i] = word3[i];
    add(c);
    // A failed receive yields no message, so its call packet stands alone and payload is ignored.
    if (result < 0) return *this;
    packet r;
    r.dir = cap::direction::reply;
    r.function = transport_fn::mts_recv;
    r.handle = handle;
    r.token = token;
    // No payload at all is flagged NO_PAYLOAD, while an empty one is recorded as a payload of
    // length 0.
    r.flags = cap::HAS_LENGTH | cap::HAS_TOKEN | (payload ? 0u : cap::NO_PAYLOAD);
    if (payload) {
        r.length = static_cast<std::uint32_t>(payload->size());
        r.payload = *payload;
    }
    return add(r);
}

capture_builder& capture_builder::heartbeat(std::int32_t arg, std::int32_t result) {
    packet p;
    p.dir = cap::direction::call;
    p.function = transport_fn::sysmgr_heartbeat;
    p.flags = cap::HAS_RESULT;
    p.result = result;
    p.payload = be32(static_cast<std::uint32_t>(arg));
    return add(p);
}

}  // namespace replay_test
