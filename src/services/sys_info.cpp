// Reading and writing the daemon's system information record. The caller's
// record is itself the request payload; only info_type is looked at.
#include <cstring>

#include "byte_order.hpp"
#include "constants.hpp"
#include "exchange.hpp"
#include "records.hpp"
#include "snmpd_client.h"

using namespace snmpd::frame;

namespace {

std::int32_t send_sys_info(mts_handle handle, const snmp_sys_info* info, std::uint32_t op_kind,
                           reply_buffer& reply) {
    return sync_exchange(handle, SNMP_OPC_SYS_INFO, op_kind, info, sizeof *info, request_strings::none,
                         TIMEOUT_SYS_INFO, reply.slot());
}

}  // namespace

extern "C" int32_t snmp_set_sys_info(mts_handle handle, snmp_sys_info* info) {
    if (info == nullptr) return SNMP_STATUS_INVALID_ARGUMENT;

    std::uint32_t info_type;
    std::memcpy(&info_type, info, sizeof info_type);  // info_type at offset 0, any alignment
    if (info_type > SYS_INFO_TYPE_MAX) return SNMP_STATUS_INVALID_ARGUMENT;
    // Converted in place and left so: the caller's record is the payload.
    store_be32(info, info_type);

    reply_buffer reply;  // released unread
    return send_sys_info(handle, info, SNMP_OP_SET, reply);
}

extern "C" int32_t snmp_get_sys_info(mts_handle handle, snmp_sys_info* info) {
    if (info == nullptr) return SNMP_STATUS_INVALID_ARGUMENT;

    // The request carries the caller's record as it stands, unconverted.
    reply_buffer reply;
    const std::int32_t result = send_sys_info(handle, info, SNMP_OP_GET, reply);
    if (result != 0) [[unlikely]]
        return result;
    // No reply, or one shorter than the record: the record stays as it was.
    if (!reply.allocation_spans(sizeof *info)) [[unlikely]]
        return SNMP_STATUS_INVALID_ARGUMENT;

    std::memcpy(info, reply.data(), sizeof *info);
    const std::uint32_t info_type = load_be32(info);
    std::memcpy(info, &info_type, sizeof info_type);
    return SNMP_STATUS_SUCCESS;
}
