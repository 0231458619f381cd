// Queries answered straight to the caller's endpoint: the counter-cache
// parameters and the time of the last management configuration change.
#include <cstring>

#include "byte_order.hpp"
#include "constants.hpp"
#include "exchange.hpp"
#include "snmpd_client.h"

using namespace snmpd::frame;

namespace {

// Four big-endian values become the caller's host-order record, written
// byte-wise so that the record may lie at any address.
void copy_counter_cache(void* out, const unsigned char* payload, std::uint32_t /*limit*/) {
    auto* dst = static_cast<unsigned char*>(out);
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint32_t value = load_be32(payload + 4 * i);
        std::memcpy(dst + 4 * i, &value, sizeof value);
    }
}

// The change time stays in the daemon's encoding.
void copy_change_time(void* out, const unsigned char* payload, std::uint32_t limit) {
    std::memcpy(out, payload, limit);
}

}  // namespace

extern "C" int32_t snmp_get_counter_cache_params(mts_handle handle,
                                                 snmp_counter_cache_params* params) {
    if (params == nullptr) return SNMP_STATUS_FAILED;
    return direct_query(handle, SNMP_OPC_COUNTER_CACHE_PARAMS, COUNTER_CACHE_PAYLOAD, false,
                        copy_counter_cache, params);
}

extern "C" int32_t snmp_get_mgmt_conf_last_change_time(mts_handle handle, void* buf, uint32_t size) {
    if (buf == nullptr) return SNMP_STATUS_FAILED;
    return direct_query(handle, SNMP_OPC_MGMT_CONF_CHANGE_TIME, size, true, copy_change_time, buf);
}
