#include "wire.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "byte_order.hpp"

namespace mts_wire {

using snmpd::frame::load_be32;
using snmpd::frame::store_be32;

namespace {

// The string in a field, when its terminator lies inside the field.
bool read_string(const char (&field)[STRING_FIELD], std::string* out) {
    // The search stops at the field's end: 32 bytes without a zero are refused, and bytes after
    // the first zero are ignored.
    const void* nul = std::memchr(field, 0, STRING_FIELD);
    if (nul == nullptr) return false;
    out->assign(field, static_cast<const char*>(nul));
    return true;
}

}  // namespace

bool is_request(kind k) {
    switch (k) {
        case kind::req_resp:
        case kind::send_request:
        case kind::send:
        case kind::heartbeat:
        case kind::control: return true;
        default: return false;
    }
}

std::int32_t parse(const unsigned char* data, std::size_t size, message* out) {
    *out = message{};
    // Magic and version take the first 8 bytes. They are judged before the full header size, so a
    // peer whose header is shorter still learns that its version differs.
    if (size < 8) return ERR_SHORT;
    if (load_be32(data) != MAGIC) return ERR_MAGIC;
    // Whatever its version, a peer's token sits at the same place when the
    // datagram is long enough to hold it.
    if (size >= 24) out->token = load_be32(data + offsetof(header_layout, token));
    if (load_be32(data + offsetof(header_layout, version)) != VERSION) return ERR_VERSION;
    if (size < HEADER_SIZE) return ERR_SHORT;
    header_layout h;
    std::memcpy(&h, data, HEADER_SIZE);
    const std::uint32_t type = load_be32(h.kind);
    // Kinds run from 1 to 11 without a gap, so a value that passes is a named enumerator after the
    // cast.
    if (type < static_cast<std::uint32_t>(kind::req_resp) || type > static_cast<std::uint32_t>(kind::error))
        return ERR_KIND;
    out->type = static_cast<kind>(type);
    out->opcode = load_be32(h.opcode);
    out->op_kind = load_be32(h.op_kind);
    out->status = static_cast<std::int32_t>(load_be32(h.status));
    out->flags = load_be32(h.flags);
    out->payload_length = load_be32(h.payload_length);
    // The size is at least 100 by now, so the subtraction cannot wrap: a datagram of 130 bytes
    // must state 30.
    if (out->payload_length != size - HEADER_SIZE) return ERR_LENGTH;
    if ((out->flags & ~KNOWN_FLAGS) != 0) return ERR_FLAGS;
    if ((out->flags & FLAG_PAYLOAD) == 0 && out->payload_length != 0) return ERR_LENGTH;
    if ((out->flags & FLAG_STR1) != 0 && !read_string(h.str1, &out->str1)) return ERR_STRING;
    if ((out->flags & FLAG_STR2) != 0 && !read_string(h.str2, &out->str2)) return ERR_STRING;
    // Borrowed, not copied: data must stay in place as long as the message's payload is used.
    out->payload = data + HEADER_SIZE;
    return 0;
}

bool fits(const char* str) { return str == nullptr || std::strlen(str) < STRING_FIELD; }

bytes encode(const message& m, const void* payload, std::size_t payload_length) {
    header_layout h{};
    store_be32(h.magic, MAGIC);
    store_be32(h.version, VERSION);
    store_be32(h.kind, static_cast<std::uint32_t>(m.type));
    store_be32(h.opcode, m.opcode);
    store_be32(h.op_kind, m.op_kind);
    store_be32(h.token, m.token);
    store_be32(h.status, static_cast<std::uint32_t>(m.status));
    store_be32(h.payload_length, static_cast<std::uint32_t>(payload_length));
    store_be32(h.flags, m.flags);
    if ((m.flags & FLAG_STR1) != 0) m.str1.copy(h.str1, STRING_FIELD - 1);
    if ((m.flags & FLAG_STR2) != 0) m.str2.copy(h.str2, STRING_FIELD - 1);
    // One allocation of the datagram's size: this runs for every request
    // and every answer. (Copied in this way because GCC 12 at -O3 warns
    // falsely on a memcpy, or an insert, into a vector that has not been
    // sized to take it.)
    const auto* head = reinterpret_cast<const std::uint8_t*>(&h);
    bytes out;
    out.reserve(HEADER_SIZE + payload_length);
    out.assign(head, head + HEADER_SIZE);
    if (payload_length != 0) {
        out.resize(HEADER_SIZE + payload_length);
        std::memcpy(&out[HEADER_SIZE], payload, payload_length);
    }
    return out;
}

socket_place default_socket_place() {
    const char* env = std::getenv("SNMPD_SIM_SOCKET");
    if (env != nullptr && *env != '\0') return {env, false};
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') return {std::string(runtime) + "/snmpd-sim.sock", false};
    // The uid keeps the users of one host apart under the shared /tmp.
    return {"/tmp/snmpd-sim-" + std::to_string(getuid()) + "/sock", true};
}

}  // namespace mts_wire
