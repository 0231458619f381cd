// snmpd_client.hpp - C++ convenience over the snmpd client library.
//
// Header-only: everything here is inline over the C functions of
// snmpd_client.h and snmpd_client_util.h and adds no symbol to
// libsnmpd_client.so. It gives
//  - snmpd::status, the library's status codes as a scoped enum, with
//    snmpd::name() for printing (the names of snmpd_client_status.h);
//  - a [[nodiscard]] wrapper in namespace snmpd for every exported function
//    (ignoring a refused lock or an undelivered request is a bug), returning
//    snmpd::status;
//  - the helpers of snmpd_client_util.h: snmpd::await_reply() and
//    snmpd::map_proto_instance_confirmed(), which return the daemon's own
//    answer to an asynchronous request;
//  - snmpd::conf_lock_guard, which takes the configuration lock for an owner
//    and releases it when it goes out of scope.
//
// Needs C++17 or later ([[nodiscard]], constexpr functions with a switch,
// __has_include); an older standard stops at the check below. The helpers
// over the transport (recv_opts_for_token, await_reply,
// map_proto_instance_confirmed) are there when the transport's declarations
// are on the include path (mts_transport.h, or the header named by
// SNMPD_CLIENT_TRANSPORT_HEADER), as for snmpd_client_util.h.
//
// A status may also be a value of the transport or the daemon passed on
// unchanged; such values have no enumerator, and name() returns null for
// them. Note that 3 is both SNMP_STATUS_NO_PAYLOAD of the reply parsers and
// whatever a daemon means by 3.
#pragma once

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "snmpd_client.hpp needs C++17 or later (e.g. -std=c++17)"
#endif

#include <cstdint>

#include "snmpd_client.h"
#include "snmpd_client_status.h"
// The helpers over the transport need its declarations; without them on
// the include path the rest of this header still serves.
#if defined(SNMPD_CLIENT_TRANSPORT_HEADER) || __has_include("mts_transport.h")
#include "snmpd_client_util.h"
#define SNMPD_CLIENT_HPP_TRANSPORT_HELPERS 1
#endif

namespace snmpd {

enum class status : std::int32_t {
    success = SNMP_STATUS_SUCCESS,
    invalid_argument = SNMP_STATUS_INVALID_ARGUMENT,
    no_response = SNMP_STATUS_NO_RESPONSE,
    passwd_too_long = SNMP_STATUS_PASSWD_TOO_LONG,
    passwd_too_short = SNMP_STATUS_PASSWD_TOO_SHORT,
    no_user_name = SNMP_STATUS_NO_USER_NAME,
    not_delivered = SNMP_STATUS_NOT_DELIVERED,
    no_lock_owner = SNMP_STATUS_NO_LOCK_OWNER,
    invalid_registration = SNMP_STATUS_INVALID_REGISTRATION,
    no_memory = SNMP_STATUS_NO_MEMORY,
    failed = SNMP_STATUS_FAILED,
    no_payload = SNMP_STATUS_NO_PAYLOAD,
};

constexpr status to_status(std::int32_t value) noexcept { return static_cast<status>(value); }
constexpr std::int32_t value(status s) noexcept { return static_cast<std::int32_t>(s); }

// The C name of a library status ("SNMP_STATUS_NOT_DELIVERED"), or null for
// a value of the transport or the daemon: snmp_status_name(), usable in a
// constant expression.
constexpr const char* name(status s) noexcept {
    switch (value(s)) {
        SNMP_STATUS_NAMES(SNMP_STATUS_NAME_CASE)
        default: return nullptr;
    }
}
constexpr bool ok(status s) noexcept { return s == status::success; }

// ---- Wrappers whose status must not be dropped ---------------------------

[[nodiscard]] inline status register_feature(mts_handle handle, const char* feature) noexcept {
    return to_status(snmp_register_feature(handle, feature));
}
[[nodiscard]] inline status register_feature_async(mts_handle handle, const char* feature,
                                                   std::uint32_t& token) noexcept {
    return to_status(snmp_register_feature_async(handle, feature, &token));
}
[[nodiscard]] inline status deregister_feature(mts_handle handle, const char* feature) noexcept {
    return to_status(snmp_deregister_feature(handle, feature));
}
[[nodiscard]] inline status force_deregister_feature(mts_handle handle, const char* feature) noexcept {
    return to_status(snmp_force_deregister_feature(handle, feature));
}
[[nodiscard]] inline status deregister_feature_async(mts_handle handle, const char* feature,
                                                     std::uint32_t& token) noexcept {
    return to_status(snmp_deregister_feature_async(handle, feature, &token));
}
[[nodiscard]] inline status force_deregister_feature_async(mts_handle handle, const char* feature,
                                                           std::uint32_t& token) noexcept {
    return to_status(snmp_force_deregister_feature_async(handle, feature, &token));
}
// The common deregistration routine (_snmp_deregister_feature): synchronous
// unless async, forced when force; token may be null.
[[nodiscard]] inline status deregister_feature_routine(mts_handle handle, const char* feature, bool async,
                                                       std::uint32_t* token, bool force) noexcept {
    return to_status(_snmp_deregister_feature(handle, feature, async ? 1u : 0u, token, force ? 1u : 0u));
}
// Reads the daemon's status out of a feature registration reply.
[[nodiscard]] inline status parse_feature_reply(const mts_msg& reply, std::uint32_t& daemon_status) noexcept {
    return to_status(snmp_register_feature_async_parse_reply(&reply, &daemon_status));
}

[[nodiscard]] inline status register_proto_instance_sap_map(mts_handle handle, const char* feature,
                                                            const char* tag, std::int32_t sap_id) noexcept {
    return to_status(snmp_register_proto_instance_sap_map(handle, feature, tag, sap_id));
}
[[nodiscard]] inline status deregister_proto_instance_sap_map(mts_handle handle, const char* feature,
                                                              const char* tag) noexcept {
    return to_status(snmp_deregister_proto_instance_sap_map(handle, feature, tag));
}
[[nodiscard]] inline status register_proto_sap_map_async(mts_handle handle, const char* feature, const char* tag,
                                                         std::int32_t sap_id, std::uint32_t& token) noexcept {
    return to_status(snmp_register_proto_sap_map_async(handle, feature, tag, sap_id, &token));
}
[[nodiscard]] inline status deregister_proto_sap_map_async(mts_handle handle, const char* feature,
                                                           const char* tag, std::uint32_t& token) noexcept {
    return to_status(snmp_deregister_proto_sap_map_async(handle, feature, tag, &token));
}
// The daemon's status out of a SAP map reply (or no_payload).
[[nodiscard]] inline status parse_sap_map_reply(const mts_msg& reply) noexcept {
    return to_status(snmp_proto_sap_map_parse_reply(&reply));
}

[[nodiscard]] inline status load_asap_mib(mts_handle handle, const char* mib_name) noexcept {
    return to_status(snmp_load_asap_mib(handle, mib_name));
}
[[nodiscard]] inline status unload_asap_mib(mts_handle handle, const char* mib_name) noexcept {
    return to_status(snmp_unload_asap_mib(handle, mib_name));
}
[[nodiscard]] inline status get_trap_status(mts_handle handle, const char* trap_group, const char* trap_name,
                                            std::uint32_t& trap_status) noexcept {
    return to_status(snmp_get_trap_status(handle, trap_group, trap_name, &trap_status));
}

[[nodiscard]] inline status get_sys_info(mts_handle handle, snmp_sys_info& info) noexcept {
    return to_status(snmp_get_sys_info(handle, &info));
}
[[nodiscard]] inline status set_sys_info(mts_handle handle, snmp_sys_info& info) noexcept {
    return to_status(snmp_set_sys_info(handle, &info));
}

[[nodiscard]] inline status update_user_passwd(mts_handle handle, const char* user_name, const char* passwd1,
                                               const char* passwd2) noexcept {
    return to_status(snmp_update_user_passwd(handle, user_name, passwd1, passwd2));
}
// Note the order of the C function (name first); here the handle leads.
[[nodiscard]] inline status report_user_without_role(mts_handle handle, const char* user_name) noexcept {
    return to_status(snmp_if_common_role_user_not_assigned(user_name, handle));
}

[[nodiscard]] inline status conf_lock(mts_handle handle, const snmpd_lock_owner& owner) noexcept {
    return to_status(snmpd_conf_lock(handle, &owner));
}
[[nodiscard]] inline status conf_unlock(mts_handle handle, const snmpd_lock_owner& owner) noexcept {
    return to_status(snmpd_conf_unlock(handle, &owner));
}
// The lock request itself: 1 locks, 0 unlocks, any other value is carried.
[[nodiscard]] inline status conf_lock_unlock_req(mts_handle handle, std::uint32_t lock,
                                                 const snmpd_lock_owner& owner) noexcept {
    return to_status(snmpd_conf_lock_unlock_req(handle, lock, &owner));
}

[[nodiscard]] inline status get_counter_cache_params(mts_handle handle,
                                                     snmp_counter_cache_params& params) noexcept {
    return to_status(snmp_get_counter_cache_params(handle, &params));
}
[[nodiscard]] inline status get_mgmt_conf_last_change_time(mts_handle handle, void* buf,
                                                           std::uint32_t size) noexcept {
    return to_status(snmp_get_mgmt_conf_last_change_time(handle, buf, size));
}

#ifdef SNMPD_CLIENT_HPP_TRANSPORT_HELPERS
// ---- The daemon's answer to an asynchronous request ------------------------

enum class reply_kind { feature = SNMP_UTIL_FEATURE_REPLY, sap_map = SNMP_UTIL_SAP_MAP_REPLY };

// The receive options selecting the reply of the request with this token
// (words 1, 0, 5, token, then zeros; see snmpd_client_util.h).
[[nodiscard]] inline mts_recv_opts recv_opts_for_token(std::uint32_t token) noexcept {
    mts_recv_opts opts{};
    snmp_util_recv_opts_for_token(&opts, token);
    return opts;
}
// Receives the reply by token, parses it, drops it; returns the daemon's
// status, no_payload for a reply without one, or mts_recv's negative result.
[[nodiscard]] inline status await_reply(mts_handle handle, std::uint32_t token, reply_kind kind) noexcept {
    return to_status(snmp_util_await_reply(handle, token, static_cast<snmp_util_reply_kind>(kind)));
}
// Maps (feature, tag) asynchronously and returns the daemon's own answer.
[[nodiscard]] inline status map_proto_instance_confirmed(mts_handle handle, const char* feature, const char* tag,
                                                         std::int32_t sap_id) noexcept {
    return to_status(snmp_util_map_proto_instance_confirmed(handle, feature, tag, sap_id));
}

#endif  // SNMPD_CLIENT_HPP_TRANSPORT_HELPERS

// ---- The configuration lock, held for a scope ------------------------------

// Takes the lock for `owner` on construction; holds() tells whether the
// daemon granted it, lock_status() what the lock request returned. A granted
// lock is released by release(), which returns the unlock's status, or else
// when the guard is destroyed. Not copyable; movable, the moved-from guard
// holding nothing. A guard that is not named (conf_lock_guard(h, owner);)
// would unlock at once: the constructor is [[nodiscard]], so that warns.
class [[nodiscard]] conf_lock_guard {
public:
    [[nodiscard]] conf_lock_guard(mts_handle handle, const snmpd_lock_owner& owner) noexcept
        : handle_(handle), owner_(owner), status_(conf_lock(handle, owner)), held_(ok(status_)) {}
    conf_lock_guard(const conf_lock_guard&) = delete;
    conf_lock_guard& operator=(const conf_lock_guard&) = delete;
    conf_lock_guard(conf_lock_guard&& other) noexcept
        : handle_(other.handle_), owner_(other.owner_), status_(other.status_), held_(other.held_) {
        other.held_ = false;
    }
    conf_lock_guard& operator=(conf_lock_guard&&) = delete;
    // Releases a lock still held. A destructor cannot hand back a status, so
    // a failed unlock is not seen here: call release() where it matters.
    ~conf_lock_guard() {
        if (held_) (void)conf_unlock(handle_, owner_);
    }

    [[nodiscard]] bool holds() const noexcept { return held_; }
    [[nodiscard]] status lock_status() const noexcept { return status_; }
    explicit operator bool() const noexcept { return held_; }

    // Releases the lock now; success when nothing was held.
    [[nodiscard]] status release() noexcept {
        if (!held_) return status::success;
        held_ = false;
        return conf_unlock(handle_, owner_);
    }

private:
    mts_handle handle_;
    snmpd_lock_owner owner_;
    status status_;
    bool held_;
};

}  // namespace snmpd
