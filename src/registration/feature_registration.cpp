// A feature's registration with the daemon, and its deregistration.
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

SNMPD_ALWAYS_INLINE inline void build_feature_req(snmp_feature_req& req, const char* feature, bool force) {
    std::memset(&req, 0, sizeof req);
    bounded_copy(std::span(req.name), feature, FEATURE_NAME_MAX);
    if (force) store_be32(req.force, 1);
}

// The synchronous deregistration, tried once.
SNMPD_SHARED_WHEN_SMALL inline std::int32_t deregister_sync(mts_handle handle, const char* feature, bool force) {
    snmp_feature_req req;
    build_feature_req(req, feature, force);
    const std::int32_t result = sync_exchange(handle, SNMP_OPC_FEATURE_REG, SNMP_OP_DELETE, &req, sizeof req,
                                              request_strings::empty, TIMEOUT_DEREGISTER);
    return result == TRANSPORT_REFUSED ? SNMP_STATUS_NOT_DELIVERED : result;
}

// The asynchronous registration and deregistration. The request record and
// the message record share this one frame: the stack a call takes is the
// two records and little more.
SNMPD_SHARED_WHEN_SMALL inline std::int32_t send_feature_async(mts_handle handle, const char* feature,
                                                               std::uint32_t op_kind, bool force, sent_when sent,
                                                               std::uint32_t* token) {
    snmp_feature_req req;
    build_feature_req(req, feature, force);
    return async_exchange(handle, SNMP_OPC_FEATURE_REG, op_kind, &req, sizeof req, sent, token);
}

}  // namespace

extern "C" int32_t snmp_register_feature(mts_handle handle, const char* feature) {
    if (feature == nullptr) return SNMP_STATUS_INVALID_ARGUMENT;

    snmp_feature_req req;
    for (int attempt = 1; attempt <= REGISTER_ATTEMPTS; ++attempt) {
        build_feature_req(req, feature, false);
        const std::int32_t result = sync_exchange(handle, SNMP_OPC_FEATURE_REG, SNMP_OP_SET, &req, sizeof req,
                                                  request_strings::empty, TIMEOUT_REGISTER);
        // The heart-beat goes out after every attempt: a feature retrying a
        // busy daemon must not be taken for hung by the system manager.
        if (sysmgr_heartbeat(0) != 0) {
            std::printf("%s(): WARNING: Failed to send heart-beat for %s\n", "snmp_register_feature", req.name);
            static_cast<void>(std::fflush(stdout));
        }
        if (result != TRANSPORT_REFUSED) return result;
    }
    std::printf("ERROR:%s, feature %s failed to register", "snmp_register_feature", req.name);
    // No line end follows, so the line would wait in the buffer: flushed.
    static_cast<void>(std::fflush(stdout));
    return SNMP_STATUS_FAILED;
}

extern "C" int32_t snmp_register_feature_async(mts_handle handle, const char* feature, uint32_t* token) {
    if (feature == nullptr) return SNMP_STATUS_INVALID_REGISTRATION;
    // Any result but -1 counts as sent, unlike the deregistration below.
    return send_feature_async(handle, feature, SNMP_OP_SET, false, sent_when::not_refused, token);
}

extern "C" int32_t _snmp_deregister_feature(mts_handle handle, const char* feature, uint32_t async,
                                            uint32_t* token, uint32_t force) {
    // Only a result of 0 counts as sent here: any other leaves the message
    // record as the transport left it, not asked for a token, not dropped.
    if (async != 0) {
        return send_feature_async(handle, feature, SNMP_OP_DELETE, force != 0, sent_when::zero, token);
    }
    return deregister_sync(handle, feature, force != 0);
}

extern "C" int32_t snmp_deregister_feature(mts_handle handle, const char* feature) {
    return _snmp_deregister_feature(handle, feature, 0, nullptr, 0);
}

extern "C" int32_t snmp_deregister_feature_async(mts_handle handle, const char* feature, uint32_t* token) {
    return _snmp_deregister_feature(handle, feature, 1, token, 0);
}

extern "C" int32_t snmp_force_deregister_feature(mts_handle handle, const char* feature) {
    return _snmp_deregister_feature(handle, feature, 0, nullptr, 1);
}

extern "C" int32_t snmp_force_deregister_feature_async(mts_handle handle, const char* feature, uint32_t* token) {
    return _snmp_deregister_feature(handle, feature, 1, token, 1);
}
