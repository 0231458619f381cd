// Queries answered straight to the caller's endpoint: the counter-cache
// parameters and the time of the last management configuration change.
#include "constants.hpp"
#include "exchange.hpp"
#include "snmpd_client.h"

using namespace snmpd::frame;

extern "C" int32_t snmp_get_counter_cache_params(mts_handle handle, snmp_counter_cache_params* params) {
    if (params == nullptr) return SNMP_STATUS_FAILED;
    return direct_query(handle, SNMP_OPC_COUNTER_CACHE_PARAMS, COUNTER_CACHE_PAYLOAD,
                        query_payload::counter_cache, params);
}

extern "C" int32_t snmp_get_mgmt_conf_last_change_time(mts_handle handle, void* buf, uint32_t size) {
    if (buf == nullptr) return SNMP_STATUS_FAILED;
    return direct_query(handle, SNMP_OPC_MGMT_CONF_CHANGE_TIME, size, query_payload::change_time, buf);
}
