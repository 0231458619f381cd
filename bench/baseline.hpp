// The benchmark's baselines (baseline.cpp): one per kind of exported call.
#pragma once

#include <cstdint>

#include "mts_transport.h"
#include "snmpd_client.h"

// Declares the compact set of calls and the fixed arguments for timing them, so both sides of a
// comparison can work on identical input. One declaration may cover several operations, chosen by
// kind, force, lock or counters, which the caller must set to match the call being compared. The
// inline constants have one definition across all files that include the header.
#define BASELINE_API __attribute__((visibility("default")))

extern "C" BASELINE_API std::int32_t base_parse_feature(const mts_msg* reply, std::uint32_t* status);
extern "C" BASELINE_API std::int32_t base_parse_sap(const mts_msg* reply);
extern "C" BASELINE_API std::int32_t base_register_feature(mts_handle h, const char* name);
extern "C" BASELINE_API std::int32_t base_feature_async(mts_handle h, const char* name, std::uint32_t kind, bool force, std::uint32_t* token);
extern "C" BASELINE_API std::int32_t base_deregister_sync(mts_handle h, const char* name, bool force);
extern "C" BASELINE_API std::int32_t base_sap_map_sync(mts_handle h, const char* feature, const char* tag, std::uint32_t kind, std::int32_t sap_id);
extern "C" BASELINE_API std::int32_t base_sap_map_async(mts_handle h, const char* feature, const char* tag, std::uint32_t kind, std::int32_t sap_id, std::uint32_t* token);
extern "C" BASELINE_API std::int32_t base_asap_mib(mts_handle h, const char* mib, std::uint32_t kind);
extern "C" BASELINE_API std::int32_t base_trap_status(mts_handle h, const char* trap_group, const char* trap_name, std::uint32_t* status);
extern "C" BASELINE_API std::int32_t base_get_sys_info(mts_handle h, snmp_sys_info* info);
extern "C" BASELINE_API std::int32_t base_set_sys_info(mts_handle h, snmp_sys_info* info);
extern "C" BASELINE_API std::int32_t base_update_user_passwd(mts_handle h, const char* user, const char* passwd1, const char* passwd2);
extern "C" BASELINE_API std::int32_t base_role_user(const char* user, mts_handle h);
extern "C" BASELINE_API std::int32_t base_conf_lock(mts_handle h, std::uint32_t lock, const snmpd_lock_owner* owner);
extern "C" BASELINE_API std::int32_t base_direct(mts_handle h, std::uint32_t opcode, std::uint32_t limit, void* out, bool counters);

namespace bench::args {
// The arguments both sides pass.
inline constexpr mts_handle handle = 0x42;
// Sixteen characters, well within the 254 that the feature record takes.
inline const char* const feature = "feature_name_16c";
// Eight characters, below the 32-byte limit for tags, so the whole string is sent.
inline const char* const tag = "tag_8chr";
inline const char* const mib = "asap_mib_12c";
// This string has 15 characters; the group field takes up to 63.
inline const char* const trap_group = "trap_group_16ch";
inline const char* const trap_name = "trap_name_16char";
inline const char* const user = "operator";
// Both passwords have 12 characters, inside the accepted range of 8 to 80, so a timed call gets
// past the length tests and reaches the transport.
inline const char* const passwd1 = "password_one";
inline const char* const passwd2 = "password_two";
// The two words differ, so they stay distinguishable in the first eight bytes of the lock record.
inline const snmpd_lock_owner owner{{1, 2}};
}  // namespace bench::args
