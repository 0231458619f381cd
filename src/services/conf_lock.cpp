// The daemon's configuration lock, taken and released for an owner.
#include "byte_order.hpp"
#include "constants.hpp"
#include "exchange.hpp"
#include "records.hpp"
#include "snmpd_client.h"

using namespace snmpd::frame;

extern "C" int32_t snmpd_conf_lock_unlock_req(mts_handle handle, uint32_t lock,
                                              const snmpd_lock_owner* lock_owner) {
    if (lock_owner == nullptr) return SNMP_STATUS_NO_LOCK_OWNER;

    // Every byte is written, so the record needs no zero-fill.
    snmpd_conf_lock_req req;
    store_be32(req.owner0, lock_owner->word[0]);
    store_be32(req.owner1, lock_owner->word[1]);
    store_be32(req.lock, lock);

    const std::uint32_t timeout = lock == 1 ? TIMEOUT_LOCK : TIMEOUT_UNLOCK;
    const std::int32_t result =
        sync_exchange(handle, SNMP_OPC_CONF_LOCK, SNMP_OP_SET, &req, sizeof req, request_strings::none, timeout);
    // A request that was not delivered must not read as a lock taken.
    return result < 0 ? SNMP_STATUS_NOT_DELIVERED : result;
}

extern "C" int32_t snmpd_conf_lock(mts_handle handle, const snmpd_lock_owner* lock_owner) {
    return snmpd_conf_lock_unlock_req(handle, 1, lock_owner);
}

extern "C" int32_t snmpd_conf_unlock(mts_handle handle, const snmpd_lock_owner* lock_owner) {
    return snmpd_conf_lock_unlock_req(handle, 0, lock_owner);
}
