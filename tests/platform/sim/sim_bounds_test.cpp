// The simulated daemon's state stays within its bounds: at each bound a
// request that would add an entry is answered MTS_SIM_FULL and changes
// nothing, entries already held are still served, and room made by a
// removal is taken again.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "byte_order.hpp"
#include "constants.hpp"
#include "mts_sim_status.h"
#include "records.hpp"
#include "sim_daemon.hpp"

namespace {

using sim_core::bytes;
using sim_core::daemon;
using sim_core::set_limit;
namespace frame = snmpd::frame;

template <class R>
bytes of(const R& r) {
    const auto* p = reinterpret_cast<const unsigned char*>(&r);
    return {p, p + sizeof r};
}

// The name is copied without a terminator and without a length check, so it must be shorter than
// the field; the zeroed record then supplies the terminator.
bytes feature(const std::string& name) {
    frame::snmp_feature_req r{};
    std::memcpy(r.name, name.data(), name.size());
    return of(r);
}

// Feature "f" and sap id 5 are fixed, so two requests from here differ in the tag alone and the
// tag decides whether they name the same entry.
bytes sap_map(const std::string& tag) {
    frame::snmpd_req r{};
    frame::store_be32(r.subcommand, frame::SNMPD_REQ_PROTO_SAP_MAP);
    std::memcpy(r.body.sap_map.feature, "f", 1);
    std::memcpy(r.body.sap_map.tag, tag.data(), tag.size());
    frame::store_be32(r.body.sap_map.sap_id, 5);
    return of(r);
}

// Travels under the same opcode as sap_map; the subcommand word is what tells the two requests
// apart.
bytes mib(const std::string& name) {
    frame::snmpd_req r{};
    frame::store_be32(r.subcommand, frame::SNMPD_REQ_ASAP_MIB);
    std::memcpy(r.body.asap_mib.mib_name, name.data(), name.size());
    return of(r);
}

// Both password fields get the same eight characters, so users differ by name only.
bytes passwd(const std::string& user) {
    frame::snmp_user_passwd_req r{};
    std::memcpy(r.user_name, user.data(), user.size());
    std::memcpy(r.passwd1, "password", 8);
    std::memcpy(r.passwd2, "password", 8);
    return of(r);
}

bytes role(const std::string& user) {
    frame::snmp_role_user_req_head head{};
    frame::store_be32(head.rec_type, frame::ROLE_USER_REC_TYPE);
    frame::store_be32(head.name_len, static_cast<std::uint32_t>(user.size()));
    std::string raw(reinterpret_cast<const char*>(&head), sizeof head);
    raw += user;
    raw += '\0';
    return {raw.begin(), raw.end()};
}

// Returns the daemon's status for one request. The same bytes add an entry under the default
// op_kind and remove it under SNMP_OP_DELETE.
std::int32_t set(daemon& d, std::uint32_t opcode, const bytes& b, std::uint32_t op_kind = frame::SNMP_OP_SET) {
    return d.request(opcode, op_kind, b, nullptr);
}

TEST(sim_bounds, each_table_is_full_at_its_bound_and_serves_what_it_holds) {
    struct bound_case {
        const char* limit;
        std::uint32_t bound;
        std::int32_t again;  // the answer for an entry already held
        // Adds the entry called name: the daemon's status.
        std::function<std::int32_t(daemon&, const std::string&)> add;
        std::function<std::size_t(const daemon&)> held;
    };
    const bound_case cases[] = {
        {"max_features", 2, MTS_SIM_EXISTS,
         [](daemon& d, const std::string& n) { return set(d, frame::SNMP_OPC_FEATURE_REG, feature(n)); },
         [](const daemon& d) { return d.features.size(); }},
        {"max_sap_maps", 2, MTS_SIM_EXISTS,
         [](daemon& d, const std::string& n) { return set(d, frame::SNMP_OPC_DAEMON_REQ, sap_map(n)); },
         [](const daemon& d) { return d.sap_maps.size(); }},
        {"max_mibs", 2, MTS_SIM_EXISTS,
         [](daemon& d, const std::string& n) { return set(d, frame::SNMP_OPC_DAEMON_REQ, mib(n)); },
         [](const daemon& d) { return d.mibs.size(); }},
        {"max_password_users", 2, MTS_SIM_OK,
         [](daemon& d, const std::string& n) { return set(d, frame::SNMP_OPC_USER_PASSWD, passwd(n)); },
         [](const daemon& d) { return d.password_updates.size(); }},
        {"max_users_without_role", 2, MTS_SIM_OK,
         [](daemon& d, const std::string& n) { return set(d, frame::SNMP_OPC_ROLE_USER, role(n)); },
         [](const daemon& d) { return d.users_without_role.size(); }},
        // Names of two bytes: two fit in five bytes, a third does not.
        {"max_role_name_bytes", 5, MTS_SIM_OK,
         [](daemon& d, const std::string& n) { return set(d, frame::SNMP_OPC_ROLE_USER, role(n)); },
         [](const daemon& d) { return d.users_without_role.size(); }},
        {"max_traps", 2, MTS_SIM_OK,
         [](daemon& d, const std::string& n) { return d.set_trap("g", n, 1) ? MTS_SIM_OK : MTS_SIM_FULL; },
         [](const daemon& d) { return d.traps.size(); }},
    };
    for (const bound_case& c : cases) {
        daemon d;
        ASSERT_TRUE(set_limit(d.bounds, c.limit, c.bound)) << c.limit;
        EXPECT_EQ(c.add(d, "n1"), MTS_SIM_OK) << c.limit;
        EXPECT_EQ(c.add(d, "n2"), MTS_SIM_OK) << c.limit;
        EXPECT_EQ(c.add(d, "n3"), MTS_SIM_FULL) << c.limit;
        EXPECT_EQ(c.held(d), 2u) << c.limit << ": the refused entry is not held";
        EXPECT_EQ(c.add(d, "n1"), c.again) << c.limit << ": an entry held is served at the bound";
        EXPECT_EQ(c.held(d), 2u) << c.limit;
    }
}

// With a bound of 1, "b" can be accepted only if deleting "a" really gave its place back. The
// additions and removals of "a" are asserted because the check on "b" means nothing without them.
TEST(sim_bounds, a_removal_makes_room_again) {
    daemon d;
    d.bounds.max_features = 1;
    d.bounds.max_sap_maps = 1;
    d.bounds.max_mibs = 1;
    ASSERT_EQ(set(d, frame::SNMP_OPC_FEATURE_REG, feature("a")), MTS_SIM_OK);
    ASSERT_EQ(set(d, frame::SNMP_OPC_FEATURE_REG, feature("a"), frame::SNMP_OP_DELETE), MTS_SIM_OK);
    EXPECT_EQ(set(d, frame::SNMP_OPC_FEATURE_REG, feature("b")), MTS_SIM_OK);
    ASSERT_EQ(set(d, frame::SNMP_OPC_DAEMON_REQ, sap_map("a")), MTS_SIM_OK);
    ASSERT_EQ(set(d, frame::SNMP_OPC_DAEMON_REQ, sap_map("a"), frame::SNMP_OP_DELETE), MTS_SIM_OK);
    EXPECT_EQ(set(d, frame::SNMP_OPC_DAEMON_REQ, sap_map("b")), MTS_SIM_OK);
    ASSERT_EQ(set(d, frame::SNMP_OPC_DAEMON_REQ, mib("a")), MTS_SIM_OK);
    ASSERT_EQ(set(d, frame::SNMP_OPC_DAEMON_REQ, mib("a"), frame::SNMP_OP_DELETE), MTS_SIM_OK);
    EXPECT_EQ(set(d, frame::SNMP_OPC_DAEMON_REQ, mib("b")), MTS_SIM_OK);
}

// Pids 10 and 20 take both places, so 30 gets no entry of its own, while the second beat of 10
// still raises its count. The total is therefore 4 although the counts per pid add up to 3.
TEST(sim_bounds, heart_beats_beyond_the_pid_bound_are_answered_and_counted_in_all) {
    daemon d;
    d.bounds.max_heartbeat_pids = 2;
    for (const std::int32_t pid : {10, 20, 30, 10}) {
        EXPECT_EQ(d.heartbeat(), 0);
        d.note_heartbeat(pid);
    }
    EXPECT_EQ(d.heartbeats, 4u);
    EXPECT_EQ(d.heartbeat_pids, (std::map<std::int32_t, std::uint32_t>{{10, 2}, {20, 1}}));
}

TEST(sim_bounds, an_endpoint_keeps_its_newest_replies) {
    daemon d;
    d.bounds.max_replies_per_endpoint = 2;
    // Queueing token 3 on endpoint 7 exceeds the bound of 2 and pushes out token 1, so a full
    // queue drops its oldest reply and not the new one.
    for (std::uint32_t token = 1; token <= 3; ++token) d.queue(7, {token, bytes{}});
    EXPECT_EQ(d.take(7, 1), std::nullopt) << "the oldest went";
    ASSERT_TRUE(d.take(7, 2).has_value());
    ASSERT_TRUE(d.take(7, 3).has_value());
}

TEST(sim_bounds, set_by_name_within_range) {
    sim_core::limits l;
    EXPECT_TRUE(set_limit(l, "max_mibs", 0));
    EXPECT_EQ(l.max_mibs, 0u);
    EXPECT_TRUE(set_limit(l, "max_role_name_bytes", 4294967295));
    EXPECT_EQ(l.max_role_name_bytes, 4294967295u);
    EXPECT_FALSE(set_limit(l, "max_mibs", -1));
    EXPECT_FALSE(set_limit(l, "max_mibs", 4294967296));
    EXPECT_FALSE(set_limit(l, "max_everything", 1));
    EXPECT_EQ(l.max_mibs, 0u);
}

}  // namespace
