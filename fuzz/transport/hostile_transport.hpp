// The hostile transport: the nine transport functions, defined here, bind
// the library's undefined symbols and answer from the fuzz input. They
// record every call as an event for the model to replay, hand out reply
// buffers and message records, and watch the process's frees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "constants.hpp"
#include "mts_transport.h"

namespace transport_fuzz {

enum class transport_call : std::uint8_t { req_resp, send_request, send, recv, drop, heartbeat };

const char* name_of(transport_call c);

// A message the transport filled into a record.
struct message {
    std::uint32_t token = 0;
    unsigned char* payload = nullptr;  // malloc'd exactly, or null
    std::uint32_t reported_size = 0;
    int drops = 0;
};

// One strict event: an exchange, a heart-beat or a drop.
struct event {
    transport_call call{};
    mts_handle handle = 0;
    // exchanges
    std::uint32_t opcode = 0, op_kind = 0;
    const void* req = nullptr;
    std::vector<unsigned char> req_bytes;  // copied at call time
    std::uint32_t length = 0;
    bool length_given = false;
    bool slot_given = false, slot_was_null = false;
    int strings = 0;  // 0: both "", 1: both null, 2: anything else
    std::uint32_t sap = 0, timeout = 0;
    bool dest_given = false;
    mts_addr dest{};
    const mts_msg* msg = nullptr;
    std::uint32_t arg7 = 0, arg8 = 0;
    mts_recv_opts opts{};
    bool opts_given = false;
    std::int32_t hb_arg = 0;
    // answers
    std::int32_t result = 0;
    int buffer = -1;  // index into buffers, or -1
    int filled = -1;  // index into messages, or -1
    // drops
    int dropped = -1;  // message index the drop found in the record, or -1
};

// A reply buffer handed back through a response slot.
struct buffer {
    void* ptr = nullptr;
    std::size_t size = 0;
    int frees = 0;
    std::vector<unsigned char> content;  // the model reads this: the library frees ptr
};

// A heap block the library itself allocated during the call.
struct own_allocation {
    const volatile void* ptr = nullptr;
    std::size_t size = 0;
    int frees = 0;
};

// The transport's bookkeeping of the running call.
struct state {
    std::uint32_t generation = 0;
    std::vector<event> events;
    std::vector<message> messages;
    std::vector<buffer> buffers;
    own_allocation own[8];
    int own_count = 0;
    bool armed = false;    // a library call is running
    int in_transport = 0;  // inside one of the nine functions (or the harness)
    std::uint32_t limit_hint = snmpd::frame::COUNTER_CACHE_PAYLOAD;  // the payload limit of the running query
};

extern state st;

struct transport_scope {
    transport_scope() { ++st.in_transport; }
    ~transport_scope() { --st.in_transport; }
    transport_scope(const transport_scope&) = delete;
    transport_scope& operator=(const transport_scope&) = delete;
};

// Installs the allocator's hooks (and proves that they fire) and makes room
// for a call's bookkeeping.
void start_transport();

// Records a message into a record, as the transport does; returns its index.
int fill_record(mts_msg* msg, std::uint32_t token, unsigned char* payload, std::uint32_t reported_size);

// Releases what the transport handed out and the library was not to free.
void release_leftovers();

}  // namespace transport_fuzz
