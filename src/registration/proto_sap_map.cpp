// Maps of a feature's protocol instances (feature name and tag) to service
// access points.
#include <cstdio>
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

// The checks shared by all four, in their order; 0 when they pass.
// Deregistrations pass sap_id 1 so that only the names are tested.
SNMPD_ALWAYS_INLINE inline std::int32_t check_sap_map_args(const char* feature, const char* tag,
                                                           std::int32_t sap_id) {
    if (feature == nullptr || tag == nullptr || sap_id <= 0) return SNMP_STATUS_INVALID_REGISTRATION;
    return SNMP_STATUS_SUCCESS;
}

SNMPD_ALWAYS_INLINE inline void build_sap_map_req(snmpd_req& req, const char* feature, const char* tag,
                                                  std::int32_t sap_id) {
    std::memset(&req, 0, sizeof req);
    store_be32(req.subcommand, SNMPD_REQ_PROTO_SAP_MAP);
    exact_copy_cut(std::span(req.body.sap_map.feature), feature, SAP_MAP_NAME_MAX);
    exact_copy_cut(std::span(req.body.sap_map.tag), tag, SAP_MAP_NAME_MAX);
    store_be32(req.body.sap_map.sap_id, static_cast<std::uint32_t>(sap_id));
}

// The synchronous map (three attempts, then the ERROR line) and unmap (one
// attempt): once delivered the call succeeds, whatever the daemon answered.
SNMPD_SHARED_WHEN_SMALL SNMPD_NO_LOOP_HOISTING inline std::int32_t send_sap_map_sync(
    mts_handle handle, std::uint32_t op_kind, const char* feature, const char* tag, std::int32_t sap_id) {
    const int attempts = op_kind == SNMP_OP_SET ? REGISTER_ATTEMPTS : 1;
    snmpd_req req;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        build_sap_map_req(req, feature, tag, sap_id);
        if (sync_exchange(handle, SNMP_OPC_DAEMON_REQ, op_kind, &req, sizeof req, request_strings::empty,
                          TIMEOUT_SAP_MAP) != TRANSPORT_REFUSED) {
            return SNMP_STATUS_SUCCESS;
        }
    }
    if (op_kind == SNMP_OP_SET) {
        std::printf("ERROR:%s, feature %s with tag %s failed to register", "snmp_register_proto_instance_sap_map",
                    req.body.sap_map.feature, req.body.sap_map.tag);
        static_cast<void>(std::fflush(stdout));  // no line end follows
    }
    return SNMP_STATUS_NOT_DELIVERED;
}

// The request record and the message record share this one frame: the
// stack a call takes is the two records and little more.
SNMPD_SHARED_WHEN_SMALL inline std::int32_t send_sap_map_async(mts_handle handle, std::uint32_t op_kind,
                                                               const char* feature, const char* tag,
                                                               std::int32_t sap_id, std::uint32_t* token) {
    snmpd_req req;
    build_sap_map_req(req, feature, tag, sap_id);
    return async_exchange(handle, SNMP_OPC_DAEMON_REQ, op_kind, &req, sizeof req, sent_when::not_refused, token);
}

}  // namespace

extern "C" int32_t snmp_register_proto_instance_sap_map(mts_handle handle, const char* feature, const char* tag,
                                                        int32_t sap_id) {
    if (const std::int32_t bad = check_sap_map_args(feature, tag, sap_id)) return bad;
    return send_sap_map_sync(handle, SNMP_OP_SET, feature, tag, sap_id);
}

extern "C" int32_t snmp_deregister_proto_instance_sap_map(mts_handle handle, const char* feature,
                                                          const char* tag) {
    if (const std::int32_t bad = check_sap_map_args(feature, tag, 1)) return bad;
    return send_sap_map_sync(handle, SNMP_OP_DELETE, feature, tag, 0);
}

extern "C" int32_t snmp_register_proto_sap_map_async(mts_handle handle, const char* feature, const char* tag,
                                                     int32_t sap_id, uint32_t* token) {
    if (const std::int32_t bad = check_sap_map_args(feature, tag, sap_id)) return bad;
    return send_sap_map_async(handle, SNMP_OP_SET, feature, tag, sap_id, token);
}

extern "C" int32_t snmp_deregister_proto_sap_map_async(mts_handle handle, const char* feature, const char* tag,
                                                       uint32_t* token) {
    if (const std::int32_t bad = check_sap_map_args(feature, tag, 1)) return bad;
    return send_sap_map_async(handle, SNMP_OP_DELETE, feature, tag, 0, token);
}
