// Loading and unloading the daemon's ASAP MIB, and reading a trap's status.
#include <cstring>
#include <span>

#include "byte_order.hpp"
#include "constants.hpp"
#include "exchange.hpp"
#include "records.hpp"
#include "snmpd_client.h"
#include "string_copy.hpp"

using namespace snmpd::frame;

namespace {

std::int32_t send_asap_mib(mts_handle handle, std::uint32_t op_kind, const char* mib_name) {
    if (mib_name == nullptr) return SNMP_STATUS_INVALID_ARGUMENT;

    snmpd_req req;
    std::memset(&req, 0, sizeof req);
    bounded_copy(std::span(req.body.asap_mib.mib_name), mib_name, MIB_NAME_MAX);
    store_be32(req.subcommand, SNMPD_REQ_ASAP_MIB);
    // Passed through unchanged, -1 for an undelivered request included.
    return sync_exchange(handle, SNMP_OPC_DAEMON_REQ, op_kind, &req, sizeof req, request_strings::empty,
                         TIMEOUT_ASAP_MIB);
}

}  // namespace

extern "C" int32_t snmp_load_asap_mib(mts_handle handle, const char* mib_name) {
    return send_asap_mib(handle, SNMP_OP_SET, mib_name);
}

extern "C" int32_t snmp_unload_asap_mib(mts_handle handle, const char* mib_name) {
    return send_asap_mib(handle, SNMP_OP_DELETE, mib_name);
}

extern "C" int32_t snmp_get_trap_status(mts_handle handle, const char* trap_group, const char* trap_name,
                                        uint32_t* status) {
    if (trap_group == nullptr || trap_name == nullptr) return SNMP_STATUS_INVALID_ARGUMENT;

    snmpd_req req;
    std::memset(&req, 0, sizeof req);
    bounded_copy(std::span(req.body.trap.trap_group), trap_group, TRAP_GROUP_MAX);
    bounded_copy(std::span(req.body.trap.trap_name), trap_name, TRAP_NAME_MAX);
    store_be32(req.subcommand, SNMPD_REQ_TRAP_STATUS);

    // Unlike the other requests of this opcode, the query sends null strings.
    reply_buffer reply;
    const std::int32_t result = sync_exchange(handle, SNMP_OPC_DAEMON_REQ, SNMP_OP_GET, &req, sizeof req,
                                              request_strings::none, TIMEOUT_TRAP_STATUS, reply.slot());
    if (result == SNMP_STATUS_NO_RESPONSE) {
        // With this result the transport hands back no buffer; the slot is
        // not looked at.
        reply.abandon();
        return result;
    }
    if (result != 0 || reply.empty()) return result;
    // A reply too short to hold the status word is not read.
    if (!reply.allocation_spans(sizeof(snmpd_req))) return SNMP_STATUS_INVALID_ARGUMENT;
    *status = load_be32(reply.data() + offsetof(snmpd_req, trap_status));
    return SNMP_STATUS_SUCCESS;
}
