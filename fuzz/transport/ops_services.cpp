// Operations of the services family: ASAP MIB and trap status, system
// information, user credentials and the role notice, configuration lock.
#include "operations.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "model.hpp"
#include "snmpd_client.h"

namespace transport_fuzz {

void op_asap_mib(mts_handle h, bool load) {
    const string_arg mib = take_string(true);
    std::string out;
    const std::int32_t got =
        run([&] { return load ? snmp_load_asap_mib(h, mib.get()) : snmp_unload_asap_mib(h, mib.get()); }, out);
    verdict v{load ? "snmp_load_asap_mib" : "snmp_unload_asap_mib", 0x40490001, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    if (!mib.null) {
        std::vector<unsigned char> record(848, 0);
        put_be32(record, 0, 45);
        put_text(record, 8, cut(mib, 32));
        v.status = r.exchange({4858, load ? 3u : 4u, 848, false, 0, 20}, &record).result;
    }
    r.end();
    check_verdict(v, got, out);
    release_leftovers();
}

void op_trap_status(mts_handle h) {
    const string_arg group = take_string(true);
    const string_arg name = take_string(true);
    std::uint32_t status = in->u32();
    const std::uint32_t old_status = status;
    std::string out;
    const std::int32_t got = run([&] { return snmp_get_trap_status(h, group.get(), name.get(), &status); }, out);
    verdict v{"snmp_get_trap_status", 0x40490001, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    std::uint32_t expect_status = old_status;
    if (!group.null && !name.null) {
        std::vector<unsigned char> record(848, 0);
        put_be32(record, 0, 29);
        put_text(record, 12, cut(group, 63));
        put_text(record, 76, cut(name, 255));
        const event& e = r.exchange({4858, 1, 848, true, 1, 10}, &record);
        v.status = e.result;
        if (e.result != 0x40490002 && e.buffer >= 0)
            v.freed.push_back(e.buffer);  // after 0x40490002: not looked at
        if (e.result == 0 && e.buffer >= 0) {
            const buffer& b = st.buffers[idx(e.buffer)];
            if (b.size >= 848) {
                expect_status = get_be32(b.content.data() + 844);
            } else {
                v.status = 0x40490001;  // too short to hold the status word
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
    if (in->u8() % 2 == 0) {  // mostly a valid info_type, in host order
        const std::uint32_t t = in->u8() % 3;
        std::memcpy(info, &t, 4);
    }
    const auto before = rec.bytes();
    std::string out;
    const std::int32_t got = run(
        [&] {
            return set ? snmp_set_sys_info(h, null ? nullptr : info)
                       : snmp_get_sys_info(h, null ? nullptr : info);
        },
        out);
    verdict v{set ? "snmp_set_sys_info" : "snmp_get_sys_info", 0x40490001, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    auto expect = before;
    const std::uint32_t info_type = host_word(before.data());
    if (!null && set && info_type <= 2) {
        put_be32(expect, 0, info_type);  // converted in place, and left so
        const event& e = r.exchange({1812, 3, 1032, true, 1, 4}, &expect);
        CHECK(e.req == info, "%s: the request payload is not the caller's record", v.fn);
        v.status = e.result;
        if (e.buffer >= 0) v.freed.push_back(e.buffer);
    } else if (!null && !set) {
        const event& e = r.exchange({1812, 1, 1032, true, 1, 4}, &before);
        CHECK(e.req == info, "%s: the request payload is not the caller's record", v.fn);
        v.status = e.result;
        if (e.buffer >= 0) v.freed.push_back(e.buffer);
        if (e.result == 0) {
            const buffer* b = e.buffer >= 0 ? &st.buffers[idx(e.buffer)] : nullptr;
            if (b != nullptr && b->size >= 1032) {
                const unsigned char* p = b->content.data();
                expect.assign(p, p + 1032);
                const std::uint32_t t = get_be32(p);
                std::memcpy(expect.data(), &t, 4);
            } else {
                v.status = 0x40490001;  // no reply, or one shorter than the record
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
    auto length_status = [](const string_arg& p) -> std::int32_t {
        const std::size_t n = length_of(p);
        return n > 80 ? 0x40490004 : n < 8 ? 0x40490005 : 0;
    };
    if (user.null) {
        v.status = 0x40490006;
    } else if (length_status(p1) != 0) {
        v.status = length_status(p1);
    } else if (length_status(p2) != 0) {
        v.status = length_status(p2);
    } else if (length_of(user) > 31) {
        v.status = 0x40490001;  // would be cut to another user's name
    } else {
        std::vector<unsigned char> record(4832, 0);
        put_text(record, 0, cut(user, 31));
        put_text(record, 32, cut(p1, 80));
        put_text(record, 113, cut(p2, 80));
        const event& e = r.exchange({1811, 3, 4832, true, 1, 4}, &record);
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
    verdict v{"snmp_if_common_role_user_not_assigned", 0x40490001, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    if (!user.null) {
        const std::size_t n = length_of(user);
        std::vector<unsigned char> record(n + 9, 0);
        put_be32(record, 0, 1);
        put_be32(record, 4, static_cast<std::uint32_t>(n));
        put_text(record, 8, user.text.substr(0, n));
        const event& e = r.exchange({4851, 3, static_cast<std::uint32_t>(n + 9), false, 1, 4}, &record);
        v.status = e.result < 0 ? 0x40490009 : e.result;
        v.own_allocations = 1;  // the record, sized to the name
        v.own_size = static_cast<std::uint32_t>(n + 9);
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
    verdict v{names[which], 0x4049001B, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    if (!null) {
        std::vector<unsigned char> record(12, 0);
        put_be32(record, 0, owner.word[0]);
        put_be32(record, 4, owner.word[1]);
        put_be32(record, 8, lock);
        const event& e = r.exchange({1830, 3, 12, false, 1, lock == 1 ? 25u : 2u}, &record);
        v.status = e.result < 0 ? 0x40490009 : e.result;  // a failure never reads as a lock taken
    }
    r.end();
    check_verdict(v, got, out);
    CHECK(std::memcmp(&owner, &old_owner, sizeof owner) == 0, "%s: the owner record was written", v.fn);
    release_leftovers();
}

}  // namespace transport_fuzz
