// The benchmark's transport: the nine functions, answering at once with
// what `answers` says. Its own heap allocations (reply buffers) are counted
// apart, so that the library's own can be told from them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mts_transport.h"

namespace bench {

struct fast_answers {
    std::int32_t result = 0;          // of cmi_req_resp and cmi_send_request
    std::size_t reply_size = 0;       // a reply buffer of this size per exchange with a slot; 0: none
    std::uint32_t payload_size = 16;  // of every received reply
    bool parse_payload = true;        // a record made by the caller holds a payload
};

extern fast_answers answers;
extern unsigned long transport_allocations;

}  // namespace bench
