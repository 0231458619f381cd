// The three shapes of exchange with the daemon. Each hands the transport
// exactly the arguments the daemon protocol fixes for it.
//
// All of them are defined here, inline: each is little more than its
// transport calls, and inlined into the function that holds the request
// record it costs neither a call nor a stack frame of its own. Builds that
// optimize for size keep one shared copy of the synchronous shape (and of
// the reply buffer's size test), where that is smaller and the stack allows
// it.
#pragma once

#include <malloc.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "byte_order.hpp"
#include "constants.hpp"
#include "mts_transport.h"
#include "snmpd_client.h"
#include "snmpd_client_util.h"  // the receive options that select a reply by its token

#if defined(__OPTIMIZE_SIZE__)
#define SNMPD_SHARED_WHEN_SMALL __attribute__((noinline))
#else
#define SNMPD_SHARED_WHEN_SMALL __attribute__((always_inline))
#endif
#define SNMPD_ALWAYS_INLINE __attribute__((always_inline))
#if defined(__OPTIMIZE_SIZE__) && !defined(__clang__)
#define SNMPD_NO_LOOP_HOISTING __attribute__((optimize("no-move-loop-invariants", "no-tree-loop-im")))
#else
#define SNMPD_NO_LOOP_HOISTING
#endif

namespace snmpd::frame {

// String arguments 6 and 7 of a request: "" for the feature registration,
// SAP map and ASAP MIB requests, null for every other.
enum class request_strings : bool { empty, none };

constexpr mts_addr request_destination{SNMPD_NODE_REQ, SNMPD_SAP};
constexpr mts_addr query_destination{SNMPD_NODE_QUERY, SNMPD_SAP};

// A reply buffer handed back through a response slot: heap memory of the
// transport's that belongs to the call and is released when it ends.
class reply_buffer {
public:
    reply_buffer() = default;
    reply_buffer(const reply_buffer&) = delete;
    reply_buffer& operator=(const reply_buffer&) = delete;
    ~reply_buffer() {
        if (ptr_ != nullptr) std::free(ptr_);
    }

    void** slot() { return &ptr_; }
    [[nodiscard]] bool empty() const { return ptr_ == nullptr; }
    [[nodiscard]] const unsigned char* data() const { return static_cast<const unsigned char*>(ptr_); }
    // True when a buffer came back and its allocation spans at least n bytes;
    // the transport gives no length, the allocator knows one. (What the
    // daemon wrote into it is not known: only the allocation's size is.)
    [[nodiscard]] bool allocation_spans(std::size_t n) const {
        return ptr_ != nullptr && malloc_usable_size(ptr_) >= n;
    }
    // Leaves the slot's content alone: the call does not look at it.
    void abandon() { ptr_ = nullptr; }

private:
    void* ptr_ = nullptr;
};

// Synchronous shape: one cmi_req_resp of `length` bytes at `payload`.
// `slot` is null for a request without a response slot, else the slot of a
// reply_buffer (null until the transport fills it).
inline SNMPD_SHARED_WHEN_SMALL std::int32_t sync_exchange(mts_handle handle, std::uint32_t opcode,
                                                          std::uint32_t op_kind, const void* payload,
                                                          std::uint32_t length, request_strings strings,
                                                          std::uint32_t timeout, void** slot = nullptr) {
    const char* str = strings == request_strings::empty ? "" : nullptr;
    return cmi_req_resp(opcode, op_kind, payload, slot, &length, str, str, SNMPD_SAP, handle, timeout);
}

// Which results of cmi_send_request count as sent: any but the
// transport's refusal (-1), or 0 alone.
enum class sent_when : bool { not_refused, zero };

// Asynchronous shape: one cmi_send_request to {SNMPD_NODE_REQ, SNMPD_SAP}
// with a message record of the call's own. -1 returns 0x40490009 with the
// record untouched; a result that does not count as sent is returned as it
// is; once sent, the token goes into *token (when a slot is given), the
// record is dropped and the result is 0. Always inlined: the message record
// then shares the frame of the request record.
inline SNMPD_ALWAYS_INLINE std::int32_t async_exchange(mts_handle handle, std::uint32_t opcode,
                                                       std::uint32_t op_kind, const void* payload,
                                                       std::uint32_t length, sent_when sent,
                                                       std::uint32_t* token) {
    mts_msg msg;  // filled by the transport
    const std::int32_t result =
        cmi_send_request(opcode, op_kind, payload, length, "", "", &request_destination, handle, &msg);
    if (result == TRANSPORT_REFUSED) return SNMP_STATUS_NOT_DELIVERED;
    if (sent == sent_when::zero && result != 0) return result;
    if (token != nullptr) *token = mts_rr_token_get(&msg);
    mts_drop(handle, &msg);
    return SNMP_STATUS_SUCCESS;
}

// What a direct query's reply carries; the two queries differ in what it
// becomes.
enum class query_payload : bool {
    counter_cache,  // four big-endian values into the caller's host-order record
    change_time,    // bytes unchanged; an oversized payload prints the big-packet line
};

// The counter values are written byte-wise into the caller's record, which
// may lie at any address; the change time stays in the daemon's encoding.
// On a big-endian host the counter values' host order is their wire order,
// so both are the same copy.
inline SNMPD_ALWAYS_INLINE void copy_payload(query_payload what, void* out, const unsigned char* payload,
                                             std::uint32_t limit) {
    if (std::endian::native == std::endian::big || what == query_payload::change_time) {
        std::memcpy(out, payload, limit);
        return;
    }
    auto* dst = static_cast<unsigned char*>(out);
    for (std::uint32_t offset = 0; offset < COUNTER_CACHE_PAYLOAD; offset += 4) {
        const std::uint32_t value = load_be32(payload + offset);
        std::memcpy(dst + offset, &value, sizeof value);
    }
}

// Direct query shape: mts_send without payload to {SNMPD_NODE_QUERY,
// SNMPD_SAP}, mts_recv of the reply carrying the request's token, the copy
// of exactly `limit` payload bytes to `out`, both records dropped.
inline SNMPD_SHARED_WHEN_SMALL std::int32_t direct_query(mts_handle handle, std::uint32_t opcode,
                                                         std::uint32_t limit, query_payload what, void* out) {
    mts_msg request;  // filled by mts_send
    const std::int32_t sent = mts_send(handle, &query_destination, opcode, nullptr, 0, &request, 0, 0);
    if (sent < 0) return sent;

    const std::uint32_t token = mts_rr_token_get(&request);
    if (token == 0) {
        std::puts("unable to set token");
        static_cast<void>(std::fflush(stdout));
        mts_drop(handle, &request);
        return -1;
    }
    mts_recv_opts opts;
    snmp_util_recv_opts_for_token(&opts, token);

    mts_msg reply;  // filled by mts_recv
    const std::int32_t received = mts_recv(handle, &reply, &opts);
    if (received < 0) {
        mts_drop(handle, &request);
        return received;
    }

    std::int32_t result = -1;
    const std::uint32_t size = mts_payload_size(&reply);
    if (size > limit) {
        if (what == query_payload::change_time) {
            std::printf("snmp_get_mgmt_conf_last_change_time received big packet %d expected size = %d\n",
                        static_cast<int>(size), static_cast<int>(limit));
            static_cast<void>(std::fflush(stdout));
        }
    } else if (size == limit) {
        // A shorter payload, or none, is refused below: the copy takes
        // exactly `limit` bytes and nothing past the payload is read.
        const auto* payload = static_cast<const unsigned char*>(mts_payload_get(&reply));
        if (limit == 0) {
            result = 0;
        } else if (payload != nullptr) {
            copy_payload(what, out, payload, limit);
            result = 0;
        }
    }
    mts_drop(handle, &request);
    mts_drop(handle, &reply);
    return result;
}

}  // namespace snmpd::frame
