/*
 * Carries requests to the daemon over the message transport, either sent without waiting, with the
 * token handed back, or sent and followed by a wait for the matching reply. Message records live
 * on the stack and are filled by the transport; a record is read and dropped only after the call
 * that fills it has succeeded. A query's token links its two halves, as it is read from the
 * request and placed in the receive options. Payload bytes reach the caller only when the reply
 * has exactly the expected size.
 */
#include "exchange.hpp"

#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "byte_order.hpp"
#include "constants.hpp"
#include "snmpd_client.h"

namespace snmpd::frame {
namespace {

constexpr mts_addr request_destination{SNMPD_NODE_REQ, SNMPD_SAP};
constexpr mts_addr query_destination{SNMPD_NODE_QUERY, SNMPD_SAP};

constexpr const char* empty_string = "";

// The counter values are written byte-wise into the caller's record, which
// may lie at any address; the change time stays in the daemon's encoding.
void copy_payload(direct_query_kind kind, void* out, const unsigned char* payload, std::uint32_t limit) {
    if (kind == direct_query_kind::change_time) {
        std::memcpy(out, payload, limit);
        return;
    }
    auto* dst = static_cast<unsigned char*>(out);
    // Covers 16 bytes whatever limit says, so payload and out must both span that many. Wire bytes
    // 00 00 01 02 become the host value 258.
    for (std::uint32_t offset = 0; offset < COUNTER_CACHE_PAYLOAD; offset += 4) {
        const std::uint32_t value = load_be32(payload + offset);
        std::memcpy(dst + offset, &value, sizeof value);
    }
}

}  // namespace

bool reply_buffer::holds(std::size_t n) const {
    // The allocator may round a block up, so true says that n bytes can be read, not that n bytes
    // were written.
    return ptr_ != nullptr && malloc_usable_size(ptr_) >= n;
}

std::int32_t async_exchange(mts_handle handle, std::uint32_t opcode, std::uint32_t op_kind,
                            const void* payload, std::uint32_t length, sent_when sent,
                            std::uint32_t* token) {
    mts_msg msg;  // filled by the transport
    const std::int32_t result = cmi_send_request(opcode, op_kind, payload, length, empty_string,
                                                 empty_string, &request_destination, handle, &msg);
    if (result == NOT_DELIVERED) return SNMP_STATUS_NOT_DELIVERED;
    // With the other setting, a result such as 5 counts as sent and goes on to the token.
    if (sent == sent_when::zero && result != 0) return result;
    // The token must be read before the drop releases what the record holds.
    if (token != nullptr) *token = mts_rr_token_get(&msg);
    mts_drop(handle, &msg);
    return SNMP_STATUS_SUCCESS;
}

std::int32_t direct_query(mts_handle handle, std::uint32_t opcode, std::uint32_t limit,
                          direct_query_kind kind, void* out) {
    mts_recv_opts opts{};
    opts.word[0] = 1;

    mts_msg request;  // filled by mts_send
    const std::int32_t sent = mts_send(handle, &query_destination, opcode, nullptr, 0, &request, 0, 0);
    if (sent < 0) return sent;

    opts.word[3] = mts_rr_token_get(&request);
    if (opts.word[3] == 0) {
        std::puts("unable to set token");
        static_cast<void>(std::fflush(stdout));
        mts_drop(handle, &request);
        return -1;
    }
    opts.word[2] = 5;

    mts_msg reply;  // filled by mts_recv
    const std::int32_t received = mts_recv(handle, &reply, &opts);
    if (received < 0) {
        // Only the request was filled, so only it is dropped.
        mts_drop(handle, &request);
        return received;
    }

    // Stays -1 unless the size matches: with a limit of 16, replies of 12 and 20 bytes both fail.
    std::int32_t result = -1;
    const std::uint32_t size = mts_payload_size(&reply);
    if (size > limit) {
        if (kind == direct_query_kind::change_time) {
            std::printf("snmp_get_mgmt_conf_last_change_time received big packet %d expected size = %d\n",
                        static_cast<int>(size), static_cast<int>(limit));
            static_cast<void>(std::fflush(stdout));
        }
    } else if (size == limit) {
        // A shorter payload, or none, is refused below: the copy takes
        // exactly `limit` bytes and nothing past the payload is read.
        const auto* payload = static_cast<const unsigned char*>(mts_payload_get(&reply));
        // Nothing is to be copied, so a null payload is no failure here.
        if (limit == 0) {
            result = 0;
        } else if (payload != nullptr) {
            copy_payload(kind, out, payload, limit);
            result = 0;
        }
    }
    // Both drops wait until the copy is done, because payload points into what the reply holds.
    mts_drop(handle, &request);
    mts_drop(handle, &reply);
    return result;
}

}  // namespace snmpd::frame
