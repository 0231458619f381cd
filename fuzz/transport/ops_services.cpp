// Operations of the services family: ASAP MIB and trap status, system
// information, user credentials and the role notice, configuration lock.
#include "operations.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "constants.hpp"
#include "model.hpp"
#include "snmpd_client.h"

namespace transport_fuzz {

using namespace snmpd::frame;

// Loading and unloading differ in the operation kind alone. The answer of the single exchange is
// returned untranslated, a refusal included, and there is no retry.
void op_asap_mib(mts_handle h, bool load) {
    const string_arg mib = take_string(true);
    std::string out;
    const std::int32_t got =
        run([&] { return load ? snmp_load_asap_mib(h, mib.get()) : snmp_unload_asap_mib(h, mib.get()); }, out);
    verdict v{load ? "snmp_load_asap_mib" : "snmp_unload_asap_mib",
              SNMP_STATUS_INVALID_ARGUMENT,
              "",
              {},
              0,
              0,
              nullptr};
    replay r(v.fn, h);
    if (!mib.null) {
        // The same 848-byte size as the SAP map request, told apart by its first word; the name
        // starts at byte 8 and the rest stays zero.
        std::vector<unsigned char> record(848, 0);
        put_be32(record, 0, SNMPD_REQ_ASAP_MIB);
        put_text(record, 8, cut(mib, MIB_NAME_MAX));
        v.status = r.exchange({SNMP_OPC_DAEMON_REQ, load ? SNMP_OP_SET : SNMP_OP_DELETE, 848, false, 0,
                               TIMEOUT_ASAP_MIB},
                              &record)
                       .result;
    }
    r.end();
    check_verdict(v, got, out);
    release_leftovers();
}

// Models a query with a reply buffer, where who frees the buffer and whether the status slot is
// written depend separately on the result.
void op_trap_status(mts_handle h) {
    const string_arg group = take_string(true);
    const string_arg name = take_string(true);
    std::uint32_t status = in->u32();
    const std::uint32_t old_status = status;
    std::string out;
    const std::int32_t got = run([&] { return snmp_get_trap_status(h, group.get(), name.get(), &status); }, out);
    verdict v{"snmp_get_trap_status", SNMP_STATUS_INVALID_ARGUMENT, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    std::uint32_t expect_status = old_status;
    if (!group.null && !name.null) {
        std::vector<unsigned char> record(848, 0);
        put_be32(record, 0, SNMPD_REQ_TRAP_STATUS);
        // The group starts at byte 12 and the name at byte 76, leaving 64 bytes for the group
        // field.
        put_text(record, 12, cut(group, TRAP_GROUP_MAX));
        put_text(record, 76, cut(name, TRAP_NAME_MAX));
        const event& e =
            r.exchange({SNMP_OPC_DAEMON_REQ, SNMP_OP_GET, 848, true, 1, TIMEOUT_TRAP_STATUS}, &record);
        v.status = e.result;
        // The library owns the reply on any other result, failures included, and must free it
        // once. After no response it must leave the slot alone, and release_leftovers takes care
        // of a buffer still there.
        if (e.result != SNMP_STATUS_NO_RESPONSE && e.buffer >= 0)
            v.freed.push_back(e.buffer);  // after no response: not looked at
        // A result of 0 without a buffer stays a success and leaves the caller's status word
        // unchanged.
        if (e.result == 0 && e.buffer >= 0) {
            const buffer& b = st.buffers[idx(e.buffer)];
            // The status word fills bytes 844 to 847, so 847 bytes are refused and 848 or more
            // accepted. It is read from the content copy, since the library has already freed the
            // buffer itself.
            if (b.size >= 848) {
                expect_status = get_be32(b.content.data() + 844);
            } else {
                v.status = SNMP_STATUS_INVALID_ARGUMENT;  // too short to hold the status word
            }
        }
    }
    r.end();
    check_verdict(v, got, out);
    CHECK(status == expect_status, "%s: status slot 0x%08x, expected 0x%08x", v.fn, status, expect_status);
    release_leftovers();
}

void op_sys_info(mts_handle h, bool set) {
    const bool null = in->u8() >= 0xF0;
    odd_record rec(1032);
    auto* info = reinterpret_cast<snmp_sys_info*>(rec.data());
    // Even draws overwrite the first word with 0, 1 or 2; odd draws keep the random bytes, which
    // mostly exercise the range check.
    if (in->u8() % 2 == 0) {  // mostly a valid info_type, in host order
        const std::uint32_t t = in->u8() % 3;
        std::memcpy(info, &t, 4);
    }
    // Taken after the type word is settled, so that it shows exactly what the library receives.
    const auto before = rec.bytes();
    std::string out;
    const std::int32_t got = run(
        [&] {
            return set ? snmp_set_sys_info(h, null ? nullptr : info)
                       : snmp_get_sys_info(h, null ? nullptr : info);
        },
        out);
    verdict v{
        set ? "snmp_set_sys_info" : "snmp_get_sys_info", SNMP_STATUS_INVALID_ARGUMENT, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    auto expect = before;
    const std::uint32_t info_type = host_word(before.data());
    // Setting checks the type before sending anything. Getting, in the branch below, sends the
    // record whatever its type is.
    if (!null && set && info_type <= SYS_INFO_TYPE_MAX) {
        // Done before the exchange because expect serves twice, as the request bytes and as the
        // record's final state. On a little-endian host a type of 2 changes from 02 00 00 00 to 00
        // 00 00 02, even if the exchange then fails.
        put_be32(expect, 0, info_type);  // converted in place, and left so
        const event& e = r.exchange({SNMP_OPC_SYS_INFO, SNMP_OP_SET, 1032, true, 1, TIMEOUT_SYS_INFO}, &expect);
        CHECK(e.req == info, "%s: the request payload is not the caller's record", v.fn);
        v.status = e.result;
        // The reply to a set is freed but its content has no effect on the outcome.
        if (e.buffer >= 0) v.freed.push_back(e.buffer);
    } else if (!null && !set) {
        // The record goes out as the caller wrote it, with the type word still in host order.
        const event& e = r.exchange({SNMP_OPC_SYS_INFO, SNMP_OP_GET, 1032, true, 1, TIMEOUT_SYS_INFO}, &before);
        CHECK(e.req == info, "%s: the request payload is not the caller's record", v.fn);
        v.status = e.result;
        if (e.buffer >= 0) v.freed.push_back(e.buffer);
        if (e.result == 0) {
            const buffer* b = e.buffer >= 0 ? &st.buffers[idx(e.buffer)] : nullptr;
            // The first 1032 bytes of the reply replace the whole record, with the type word
            // turned to host order; anything beyond them is ignored. When the call fails the
            // record must keep its old bytes.
            if (b != nullptr && b->size >= 1032) {
                const unsigned char* p = b->content.data();
                expect.assign(p, p + 1032);
                const std::uint32_t t = get_be32(p);
                std::memcpy(expect.data(), &t, 4);
            } else {
                v.status = SNMP_STATUS_INVALID_ARGUMENT;  // no reply, or one shorter than the record
            }
        }
    }
    r.end();
    check_verdict(v, got, out);
    CHECK(rec.bytes() == expect, "%s: the caller's record holds the wrong bytes", v.fn);
    release_leftovers();
}

void op_update_user_passwd(mts_handle h) {
    const string_arg user = take_string(true);
    const string_arg p1 = take_string(false);
    const string_arg p2 = take_string(false);
    std::string out;
    const std::int32_t got = run([&] { return snmp_update_user_passwd(h, user.get(), p1.get(), p2.get()); }, out);
    verdict v{"snmp_update_user_passwd", 0, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    // Measures up to the first zero byte. Both limits are inclusive, so lengths of exactly
    // PASSWD_MIN and PASSWD_MAX pass.
    auto length_status = [](const string_arg& p) -> std::int32_t {
        const std::size_t n = length_of(p);
        return n > PASSWD_MAX   ? SNMP_STATUS_PASSWD_TOO_LONG
               : n < PASSWD_MIN ? SNMP_STATUS_PASSWD_TOO_SHORT
                                : SNMP_STATUS_SUCCESS;
    };
    // The order of these tests is part of the expected behaviour: the first failing one decides
    // the status. An overlong user name together with a short first password reports the password,
    // not the name.
    if (user.null) {
        v.status = SNMP_STATUS_NO_USER_NAME;
    } else if (length_status(p1) != 0) {
        v.status = length_status(p1);
    } else if (length_status(p2) != 0) {
        v.status = length_status(p2);
    } else if (length_of(user) > USER_NAME_MAX) {
        v.status = SNMP_STATUS_INVALID_ARGUMENT;  // would be cut to another user's name
    } else {
        // The three strings start at bytes 0, 32 and 113 of a zeroed record, which leaves 81 bytes
        // for the first password field.
        std::vector<unsigned char> record(4832, 0);
        put_text(record, 0, cut(user, USER_NAME_MAX));
        put_text(record, 32, cut(p1, PASSWD_MAX));
        put_text(record, 113, cut(p2, PASSWD_MAX));
        const event& e = r.exchange({SNMP_OPC_USER_PASSWD, SNMP_OP_SET, 4832, true, 1, TIMEOUT_USER}, &record);
        v.status = e.result;
        if (e.buffer >= 0) v.freed.push_back(e.buffer);
    }
    r.end();
    check_verdict(v, got, out);
    release_leftovers();
}

void op_role_notice(mts_handle h) {
    const string_arg user = take_string(true);
    std::string out;
    const std::int32_t got = run([&] { return snmp_if_common_role_user_not_assigned(user.get(), h); }, out);
    verdict v{"snmp_if_common_role_user_not_assigned", SNMP_STATUS_INVALID_ARGUMENT, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    if (!user.null) {
        const std::size_t n = length_of(user);
        // Two words take 8 bytes, then come the name and one zero byte. For "abc", n is 3 and the
        // record has 12 bytes: the second word holds 3 and byte 11 is the terminator.
        std::vector<unsigned char> record(n + 9, 0);
        put_be32(record, 0, 1);
        put_be32(record, 4, static_cast<std::uint32_t>(n));
        put_text(record, 8, user.text.substr(0, n));
        const event& e = r.exchange(
            {SNMP_OPC_ROLE_USER, SNMP_OP_SET, static_cast<std::uint32_t>(n + 9), false, 1, 4}, &record);
        // Negative answers are merged into one status, while zero and positive ones pass through.
        v.status = e.result < 0 ? SNMP_STATUS_NOT_DELIVERED : e.result;
        // Makes check_verdict demand exactly one allocation of this size, freed once.
        v.own_allocations = 1;  // the record, sized to the name
        v.own_size = static_cast<std::uint32_t>(n + 9);
        // The count is tested first, so that own[0] is known to be filled. Just the addresses are
        // compared, because the block should already be freed by now.
        CHECK(st.own_count >= 1 && e.req == st.own[0].ptr, "%s: the request is not the heap record", v.fn);
    }
    r.end();
    check_verdict(v, got, out);
    release_leftovers();
}

void op_conf_lock(mts_handle h, int which) {
    static const char* const names[] = {"snmpd_conf_lock_unlock_req", "snmpd_conf_lock", "snmpd_conf_unlock"};
    const bool null = in->u8() >= 0xF0;
    snmpd_lock_owner owner{{in->u32(), in->u32()}};
    const snmpd_lock_owner old_owner = owner;
    // The underlying function gets an arbitrary word, while the two wrappers are expected to send
    // 1 and 0.
    const std::uint32_t lock = which == 0 ? take_u32() : which == 1 ? 1 : 0;
    const snmpd_lock_owner* p = null ? nullptr : &owner;
    std::string out;
    const std::int32_t got = run(
        [&] {
            return which == 0   ? snmpd_conf_lock_unlock_req(h, lock, p)
                   : which == 1 ? snmpd_conf_lock(h, p)
                                : snmpd_conf_unlock(h, p);
        },
        out);
    verdict v{names[which], SNMP_STATUS_NO_LOCK_OWNER, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    if (!null) {
        std::vector<unsigned char> record(12, 0);
        put_be32(record, 0, owner.word[0]);
        put_be32(record, 4, owner.word[1]);
        put_be32(record, 8, lock);
        // Only the value 1 gets the lock time-out. A lock word of 2 is sent as 2, but with the
        // unlock time-out.
        const event& e = r.exchange(
            {SNMP_OPC_CONF_LOCK, SNMP_OP_SET, 12, false, 1, lock == 1 ? TIMEOUT_LOCK : TIMEOUT_UNLOCK}, &record);
        v.status = e.result < 0 ? SNMP_STATUS_NOT_DELIVERED : e.result;  // a failure never reads as a lock taken
    }
    r.end();
    check_verdict(v, got, out);
    // The words must be converted in a copy, unlike in snmp_set_sys_info, which converts the
    // caller's record in place.
    CHECK(std::memcmp(&owner, &old_owner, sizeof owner) == 0, "%s: the owner record was written", v.fn);
    release_leftovers();
}

}  // namespace transport_fuzz
