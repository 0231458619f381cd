// The stand-in's message records.
#include "message_registry.hpp"

#include <cstring>

namespace mts_standin::detail {
namespace {

// Marks a record as filled by write_record; id_in answers 0 for a record that does not start with
// it.
constexpr std::uint32_t record_magic = 0x4D545353;  // "MTSS"

// The marker takes bytes 0 to 3 and the id bytes 8 to 15, the offsets id_in reads; the rest is
// zeroed. memcpy avoids any demand on the alignment of opaque.
void write_record(mts_msg* record, std::uint64_t id) {
    std::memset(record, 0, sizeof *record);
    std::memcpy(record->opaque, &record_magic, sizeof record_magic);
    std::memcpy(record->opaque + 8, &id, sizeof id);
}

}  // namespace

std::uint64_t message_registry::put(mts_msg* record, const std::optional<bytes>& payload, std::uint32_t token,
                                    std::optional<std::uint32_t> reported_size) {
    message m;
    if (payload) {
        const std::size_t n = payload->size();
        // An empty payload still gets a one-byte block, so its pointer is non-null, whereas
        // nullopt leaves it null; size is 0 in both cases.
        m.payload.reset(new unsigned char[n == 0 ? 1 : n]);
        if (n != 0) std::memcpy(m.payload.get(), payload->data(), n);
        m.size = static_cast<std::uint32_t>(n);
    }
    // This replaces only the number: a 4-byte payload reported as 100 still has a 4-byte block.
    if (reported_size) m.size = *reported_size;
    m.token = token;
    const std::uint64_t id = next_id_++;
    messages_.emplace(id, std::move(m));
    if (record != nullptr) write_record(record, id);
    return id;
}

// The pointer stays valid while other messages are added, since map nodes do not move, but not
// past clear().
message* message_registry::find(std::uint64_t id) {
    auto it = messages_.find(id);
    return it == messages_.end() ? nullptr : &it->second;
}

std::uint64_t message_registry::id_in(const mts_msg* record) {
    if (record == nullptr) return 0;
    std::uint32_t magic;
    std::memcpy(&magic, record->opaque, sizeof magic);
    if (magic != record_magic) return 0;
    std::uint64_t id;
    std::memcpy(&id, record->opaque + 8, sizeof id);
    return id;
}

bool message_registry::drop(std::uint64_t id) {
    message* m = find(id);
    if (m == nullptr) return false;
    // The entry stays in the map with its flag set, so a first drop returns false and a second one
    // true.
    const bool before = m->dropped;
    m->dropped = true;
    m->payload.reset();
    return before;
}

std::size_t message_registry::live() const {
    std::size_t n = 0;
    for (const auto& [id, m] : messages_) n += m.dropped ? 0 : 1;
    return n;
}

std::uint32_t message_registry::fresh_token() {
    std::uint32_t token = next_token_++;
    // After 4294967295 the counter wraps to 0, which is skipped, and 1 is handed out again.
    if (token == 0) token = next_token_++;
    return token;
}

void message_registry::clear() {
    messages_.clear();
    next_token_ = 1;
}

}  // namespace mts_standin::detail
