// The three shapes of exchange with the daemon. Each hands the transport
// exactly the arguments the daemon protocol fixes for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "constants.hpp"
#include "mts_transport.h"

namespace snmpd::frame {

// String arguments 6 and 7 of a request: "" for the feature registration,
// SAP map and ASAP MIB requests, null for every other.
enum class request_strings : bool { empty, none };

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
    // the transport gives no length, the allocator knows one.
    [[nodiscard]] bool holds(std::size_t n) const;
    // Leaves the slot's content alone: the call does not look at it.
    void abandon() { ptr_ = nullptr; }

private:
    void* ptr_ = nullptr;
};

// Synchronous shape: one cmi_req_resp of `length` bytes at `payload`.
// `slot` is null for a request without a response slot, else the slot of a
// reply_buffer (null until the transport fills it). It is no more than the
// transport call itself: inlined for speed, kept as one shared copy when the
// build optimizes for size.
#if defined(__OPTIMIZE_SIZE__)
#define SNMPD_SYNC_EXCHANGE_INLINING __attribute__((noinline))
#else
#define SNMPD_SYNC_EXCHANGE_INLINING __attribute__((always_inline))
#endif
inline SNMPD_SYNC_EXCHANGE_INLINING std::int32_t sync_exchange(
    mts_handle handle, std::uint32_t opcode, std::uint32_t op_kind, const void* payload,
    std::uint32_t length, request_strings strings, std::uint32_t timeout, void** slot = nullptr) {
    const char* str = strings == request_strings::empty ? "" : nullptr;
    return cmi_req_resp(opcode, op_kind, payload, slot, &length, str, str, SNMPD_SAP, handle,
                        timeout);
}

// Which results of cmi_send_request count as sent.
enum class sent_when : bool { not_minus_one, zero };

// Asynchronous shape: one cmi_send_request to {SNMPD_NODE_REQ, SNMPD_SAP}
// with a message record of the call's own. -1 returns 0x40490009 with the
// record untouched; a result that does not count as sent is returned as it
// is; once sent, the token goes into *token (when a slot is given), the
// record is dropped and the result is 0.
std::int32_t async_exchange(mts_handle handle, std::uint32_t opcode, std::uint32_t op_kind,
                            const void* payload, std::uint32_t length, sent_when sent,
                            std::uint32_t* token);

// The two direct queries differ in what their payload becomes.
enum class direct_query_kind : bool {
    counter_cache,  // four big-endian values into the caller's host-order record
    change_time,    // bytes unchanged; an oversized payload prints the big-packet line
};

// Direct query shape: mts_send without payload to {SNMPD_NODE_QUERY,
// SNMPD_SAP}, mts_recv of the reply carrying the request's token, the copy
// of exactly `limit` payload bytes to `out`, both records dropped.
std::int32_t direct_query(mts_handle handle, std::uint32_t opcode, std::uint32_t limit,
                          direct_query_kind kind, void* out);

}  // namespace snmpd::frame
