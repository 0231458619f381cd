// The records of the daemon protocol: the requests the library sends, the
// reply of an asynchronous request, and the caller-side records of the
// public header checked against their layout. Every field is a byte array, so no record has padding; integers are
// big-endian and go through store_be32/load_be32. The records the library builds itself (on its stack, or on the
// heap) are word-aligned there: their big-endian words at word offsets are then one word store on the target, not
// four byte stores. Their layout is the same either way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snmpd_client.h"

namespace snmpd::frame {

using be32 = unsigned char[4];

// snmp_feature_req (260 bytes), opcode SNMP_OPC_FEATURE_REG.
//   0   256  name   bounded copy, N = 254 (bytes 254, 255 stay zero)
//   256   4  force  be32: 1 in a forced deregistration, else 0
struct alignas(4) snmp_feature_req {
    char name[256];
    be32 force;
};
static_assert(alignof(snmp_feature_req) == 4);
static_assert(sizeof(snmp_feature_req) == 260);
static_assert(offsetof(snmp_feature_req, name) == 0);
static_assert(offsetof(snmp_feature_req, force) == 256);

// Subcommand 4 fields (offsets within snmpd_req).
//   8    33  feature  exact copy, cut to 32
//   41   33  tag      exact copy, cut to 32
//   74    4  sap_id   be32 (unaligned): registration's sap_id, else 0
struct proto_sap_map_fields {
    char feature[33];
    char tag[33];
    be32 sap_id;
};

// Subcommand 45 fields.
//   8    32  mib_name  bounded copy, N = 32 (offset 40 stays zero)
struct asap_mib_fields {
    char mib_name[32];
};

// Subcommand 29 fields.
//   8     4  reserved
//   12   64  trap_group  bounded copy, N = 63
//   76  256  trap_name   bounded copy, N = 255
struct trap_status_fields {
    be32 reserved;
    char trap_group[64];
    char trap_name[256];
};

// snmpd_req (848 bytes), the envelope of every SNMP_OPC_DAEMON_REQ request.
//   0     4  subcommand   be32
//   4     4  envelope     always 0
//   8   836  the subcommand's own fields, zero where it writes nothing
//   844   4  trap_status  be32, the daemon's status in a trap status reply
struct alignas(4) snmpd_req {
    be32 subcommand;
    be32 envelope;
    union {
        proto_sap_map_fields sap_map;
        asap_mib_fields asap_mib;
        trap_status_fields trap;
        unsigned char raw[836];
    } body;
    be32 trap_status;
};
static_assert(alignof(snmpd_req) == 4);
static_assert(sizeof(snmpd_req) == 848);
static_assert(offsetof(snmpd_req, subcommand) == 0);
static_assert(offsetof(snmpd_req, envelope) == 4);
static_assert(offsetof(snmpd_req, body) == 8);
static_assert(offsetof(snmpd_req, body.sap_map.feature) == 8);
static_assert(offsetof(snmpd_req, body.sap_map.tag) == 41);
static_assert(offsetof(snmpd_req, body.sap_map.sap_id) == 74);
static_assert(offsetof(snmpd_req, body.asap_mib.mib_name) == 8);
static_assert(offsetof(snmpd_req, body.trap.reserved) == 8);
static_assert(offsetof(snmpd_req, body.trap.trap_group) == 12);
static_assert(offsetof(snmpd_req, body.trap.trap_name) == 76);
static_assert(offsetof(snmpd_req, trap_status) == 844);

// Reply to an asynchronous request: the daemon's status at offset 8.
inline constexpr std::size_t ASYNC_REPLY_STATUS_OFFSET = 8;
inline constexpr std::size_t ASYNC_REPLY_MIN_SIZE = ASYNC_REPLY_STATUS_OFFSET + 4;

// The reply to an asynchronous request as the daemon writes it (12 bytes).
//   0   4  opcode  be32, the request's
//   4   4  token   be32, the request's
//   8   4  status  be32, the daemon's
struct async_reply_rec {
    be32 opcode;
    be32 token;
    be32 status;
};
static_assert(sizeof(async_reply_rec) == ASYNC_REPLY_MIN_SIZE);
static_assert(offsetof(async_reply_rec, token) == 4);
static_assert(offsetof(async_reply_rec, status) == ASYNC_REPLY_STATUS_OFFSET);

// snmp_user_passwd_req (4832 bytes), opcode SNMP_OPC_USER_PASSWD.
//   0     32  user_name  exact copy, at most 31 characters
//   32    81  passwd1    exact copy, 8 to 80 characters
//   113   81  passwd2    exact copy, 8 to 80 characters
//   194 4638  rest       zero
struct alignas(4) snmp_user_passwd_req {
    char user_name[32];
    char passwd1[81];
    char passwd2[81];
    unsigned char rest[4638];
};
static_assert(alignof(snmp_user_passwd_req) == 4);
static_assert(sizeof(snmp_user_passwd_req) == 4832);
static_assert(offsetof(snmp_user_passwd_req, user_name) == 0);
static_assert(offsetof(snmp_user_passwd_req, passwd1) == 32);
static_assert(offsetof(snmp_user_passwd_req, passwd2) == 113);

// snmp_role_user_req (name_len + 9 bytes, on the heap), SNMP_OPC_ROLE_USER.
//   0   4             rec_type   be32, always 1
//   4   4             name_len   be32, the name's length
//   8   name_len + 1  user_name  exact copy with its terminator
struct alignas(4) snmp_role_user_req_head {
    be32 rec_type;
    be32 name_len;
};
static_assert(alignof(snmp_role_user_req_head) == 4);
static_assert(sizeof(snmp_role_user_req_head) == 8);
static_assert(offsetof(snmp_role_user_req_head, name_len) == 4);
inline constexpr std::uint32_t ROLE_USER_REC_TYPE = 1;
inline constexpr std::uint32_t ROLE_USER_FIXED_SIZE = sizeof(snmp_role_user_req_head) + 1;

// snmpd_conf_lock_req (12 bytes), opcode SNMP_OPC_CONF_LOCK; fully written.
//   0   4  owner word 0  be32
//   4   4  owner word 1  be32
//   8   4  lock          be32, carried as the caller gave it
struct alignas(4) snmpd_conf_lock_req {
    be32 owner0;
    be32 owner1;
    be32 lock;
};
static_assert(alignof(snmpd_conf_lock_req) == 4);
static_assert(sizeof(snmpd_conf_lock_req) == 12);
static_assert(offsetof(snmpd_conf_lock_req, owner1) == 4);
static_assert(offsetof(snmpd_conf_lock_req, lock) == 8);

// The caller-side records of the public header.
static_assert(sizeof(snmp_sys_info) == 1032);
static_assert(alignof(snmp_sys_info) == 1);
static_assert(offsetof(snmp_sys_info, info_type) == 0);
static_assert(sizeof(snmp_counter_cache_params) == 16);
static_assert(sizeof(snmpd_lock_owner) == 8);

}  // namespace snmpd::frame
