#include "exchange.hpp"

#include <malloc.h>

#include <cstdio>

#include "constants.hpp"

namespace snmpd::frame {
namespace {

constexpr mts_addr request_destination{SNMPD_NODE_REQ, SNMPD_SAP};
constexpr mts_addr query_destination{SNMPD_NODE_QUERY, SNMPD_SAP};

constexpr const char* empty_string = "";

const char* string_argument(request_strings strings) {
    return strings == request_strings::empty ? empty_string : nullptr;
}

std::int32_t req_resp(mts_handle handle, const sync_request& request, void** slot) {
    std::uint32_t length = request.length;
    const char* str = string_argument(request.strings);
    return cmi_req_resp(request.opcode, request.op_kind, request.payload, slot, &length, str, str,
                        SNMPD_SAP, handle, request.timeout);
}

}  // namespace

bool reply_buffer::holds(std::size_t n) const {
    return ptr_ != nullptr && malloc_usable_size(ptr_) >= n;
}

std::int32_t sync_exchange(mts_handle handle, const sync_request& request) {
    return req_resp(handle, request, nullptr);
}

std::int32_t sync_exchange(mts_handle handle, const sync_request& request, reply_buffer& reply) {
    // The slot is null until the transport fills it (reply_buffer starts empty).
    return req_resp(handle, request, reply.slot());
}

std::int32_t async_send(mts_handle handle, std::uint32_t opcode, std::uint32_t op_kind,
                        const void* payload, std::uint32_t length, mts_msg& msg) {
    return cmi_send_request(opcode, op_kind, payload, length, empty_string, empty_string,
                            &request_destination, handle, &msg);
}

void hand_over_token(mts_handle handle, mts_msg& msg, std::uint32_t* token) {
    if (token != nullptr) *token = mts_rr_token_get(&msg);
    mts_drop(handle, &msg);
}

std::int32_t direct_query(mts_handle handle, std::uint32_t opcode, std::uint32_t limit,
                          bool report_big_packet, payload_copy copy, void* out) {
    mts_recv_opts opts{};
    opts.word[0] = 1;

    mts_msg request{};
    const std::int32_t sent = mts_send(handle, &query_destination, opcode, nullptr, 0, &request, 0, 0);
    if (sent < 0) return sent;

    opts.word[3] = mts_rr_token_get(&request);
    if (opts.word[3] == 0) {
        std::puts("unable to set token");
        mts_drop(handle, &request);
        return -1;
    }
    opts.word[2] = 5;

    mts_msg reply{};
    const std::int32_t received = mts_recv(handle, &reply, &opts);
    if (received < 0) {
        mts_drop(handle, &request);
        return received;
    }

    std::int32_t result = -1;
    const std::uint32_t size = mts_payload_size(&reply);
    if (size > limit) {
        if (report_big_packet) {
            std::printf("snmp_get_mgmt_conf_last_change_time received big packet %d expected size = %d\n",
                        static_cast<int>(size), static_cast<int>(limit));
        }
    } else if (size == limit) {
        // A shorter payload, or none, is refused below: the copy takes
        // exactly `limit` bytes and nothing past the payload is read.
        const auto* payload = static_cast<const unsigned char*>(mts_payload_get(&reply));
        if (limit == 0) {
            result = 0;
        } else if (payload != nullptr) {
            copy(out, payload, limit);
            result = 0;
        }
    }
    mts_drop(handle, &request);
    mts_drop(handle, &reply);
    return result;
}

}  // namespace snmpd::frame
