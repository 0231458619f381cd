// The messages the stand-in has put into callers' message records, and the
// tokens it hands out. A record names its message by an id written into the
// record's opaque bytes; every mode fills records through here, and the
// functions about records (mts_rr_token_get, mts_payload_get,
// mts_payload_size, mts_drop) read them back through here whatever the mode.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "mts_standin.hpp"

namespace mts_standin::detail {

struct message {
    std::unique_ptr<unsigned char[]> payload;  // null: no payload
    std::uint32_t size = 0;
    std::uint32_t token = 0;
    bool dropped = false;
};

class message_registry {
public:
    // A new message (a copy of `payload`, nullopt: none) carrying `token`;
    // mts_payload_size says `reported_size` when given, else the payload's
    // size. Its id is written into *record (when not null) and returned.
    std::uint64_t put(mts_msg* record, const std::optional<bytes>& payload, std::uint32_t token,
                      std::optional<std::uint32_t> reported_size = std::nullopt);
    // The message a record names; null for a record the stand-in never
    // filled (or one of before a reset).
    message* find(std::uint64_t id);
    // The id a record holds, 0 for none of the stand-in's.
    static std::uint64_t id_in(const mts_msg* record);
    // Marks the message dropped and frees its payload. True when it had
    // been dropped before; false also for an unknown id.
    bool drop(std::uint64_t id);
    [[nodiscard]] std::size_t live() const;

    // A fresh token: 1, 2, 3, ... after a reset, never 0.
    std::uint32_t fresh_token();

    // Forgets every message and starts the tokens again. Ids go on
    // counting, so that a record filled before the reset names nothing.
    void clear();

private:
    std::map<std::uint64_t, message> messages_;
    std::uint64_t next_id_ = 1;
    std::uint32_t next_token_ = 1;
};

}  // namespace mts_standin::detail
