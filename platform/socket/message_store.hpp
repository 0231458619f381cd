// The message records the transport fills.
//
// A record filled by a send holds the request's token alone; one filled by
// mts_recv holds the id of a received message kept here until mts_drop.
// Records are checked by their magic word, and ids are looked up, so a
// record dropped twice, or never filled, does no harm.
#pragma once

#include <cstdint>

#include "endpoint.hpp"
#include "mts_transport.h"

namespace mts_socket {

// Fills msg with a sent request's token.
void fill_token_record(mts_msg* msg, std::uint32_t token);
// Keeps a received reply and fills msg with its id.
void fill_message_record(mts_msg* msg, const arrived& reply);
// What a record holds: 0 / null for one the transport did not fill.
std::uint32_t record_token(const mts_msg* msg);
void* record_payload(const mts_msg* msg);
std::uint32_t record_payload_size(const mts_msg* msg);
// Frees what the record holds and clears it; nothing for an empty one.
void release_record(mts_msg* msg);

}  // namespace mts_socket
