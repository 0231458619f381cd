/*
 * Turns sent requests and received replies into opaque records the caller holds. A record carries
 * a magic word, a token and an id; a reply's payload stays in a process-wide map under that id,
 * guarded by one mutex. The accessors decode the record first, then look the id up, and
 * release_record drops the entry and zeroes the record.
 */
#include "message_store.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace mts_socket {
namespace {

constexpr std::uint32_t TOKEN_RECORD = 0x534B544B;    // "SKTK"
constexpr std::uint32_t MESSAGE_RECORD = 0x534B4D47;  // "SKMG"

struct received {
    std::unique_ptr<unsigned char[]> payload;  // null: no payload
    std::uint32_t size = 0;
    std::uint32_t token = 0;
};

struct message_store {
    std::mutex mutex;
    std::map<std::uint64_t, received> held;
    std::uint64_t next = 1;
};

// Never destroyed, as the handles: a record may be released at exit.
message_store& the_messages() {
    static auto* s = new message_store;
    return *s;
}

struct record_view {
    std::uint32_t magic = 0;
    std::uint32_t token = 0;
    std::uint64_t id = 0;
};

record_view read_record(const mts_msg* msg) {
    record_view v;
    if (msg == nullptr) return v;
    // Layout in opaque: magic in bytes 0 to 3, token in 4 to 7, id in 8 to 15, in host byte order.
    // write_record must keep the same offsets.
    std::memcpy(&v.magic, msg->opaque, 4);
    std::memcpy(&v.token, msg->opaque + 4, 4);
    std::memcpy(&v.id, msg->opaque + 8, 8);
    // A foreign magic gives an all-zero view, so callers need to compare magic alone.
    if (v.magic != TOKEN_RECORD && v.magic != MESSAGE_RECORD) return {};
    return v;
}

void write_record(mts_msg* msg, std::uint32_t magic, std::uint32_t token, std::uint64_t id) {
    std::memset(msg, 0, sizeof *msg);
    std::memcpy(msg->opaque, &magic, 4);
    std::memcpy(msg->opaque + 4, &token, 4);
    std::memcpy(msg->opaque + 8, &id, 8);
}

}  // namespace

void fill_token_record(mts_msg* msg, std::uint32_t token) { write_record(msg, TOKEN_RECORD, token, 0); }

void fill_message_record(mts_msg* msg, const arrived& reply) {
    received r;
    r.token = reply.token;
    if ((reply.flags & mts_wire::FLAG_PAYLOAD) != 0) {
        r.size = static_cast<std::uint32_t>(reply.payload.size());
        // A payload that is flagged but empty still gets a one-byte buffer, so record_payload
        // returns non-null with size 0; null is left for a reply without a payload.
        r.payload.reset(new unsigned char[std::max<std::size_t>(reply.payload.size(), 1)]);
        if (!reply.payload.empty()) std::memcpy(r.payload.get(), reply.payload.data(), reply.payload.size());
    }
    message_store& s = the_messages();
    std::lock_guard lock(s.mutex);
    const std::uint64_t id = s.next++;
    s.held.emplace(id, std::move(r));
    write_record(msg, MESSAGE_RECORD, reply.token, id);
}

std::uint32_t record_token(const mts_msg* msg) {
    const record_view v = read_record(msg);
    if (v.magic == TOKEN_RECORD) return v.token;
    if (v.magic != MESSAGE_RECORD) return 0;
    message_store& s = the_messages();
    std::lock_guard lock(s.mutex);
    // The stored token is used, not the record's own copy, so a copied record gives 0 once the
    // original is released.
    const auto it = s.held.find(v.id);
    return it == s.held.end() ? 0 : it->second.token;
}

void* record_payload(const mts_msg* msg) {
    const record_view v = read_record(msg);
    if (v.magic != MESSAGE_RECORD) return nullptr;
    message_store& s = the_messages();
    std::lock_guard lock(s.mutex);
    const auto it = s.held.find(v.id);
    // The map keeps ownership: the pointer holds until release_record erases the entry, and
    // storing other messages does not move the buffer.
    return it == s.held.end() ? nullptr : it->second.payload.get();
}

std::uint32_t record_payload_size(const mts_msg* msg) {
    const record_view v = read_record(msg);
    if (v.magic != MESSAGE_RECORD) return 0;
    message_store& s = the_messages();
    std::lock_guard lock(s.mutex);
    const auto it = s.held.find(v.id);
    return it == s.held.end() ? 0 : it->second.size;
}

void release_record(mts_msg* msg) {
    const record_view v = read_record(msg);
    if (v.magic == 0) return;
    if (v.magic == MESSAGE_RECORD) {
        message_store& s = the_messages();
        std::lock_guard lock(s.mutex);
        s.held.erase(v.id);
    }
    std::memset(msg, 0, sizeof *msg);
}

}  // namespace mts_socket
