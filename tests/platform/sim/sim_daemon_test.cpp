// The simulated daemon driven through the library, as a feature drives it:
// what each request answers and what the daemon holds afterwards.
#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "sim_fixture.hpp"

namespace snmpd_test {
namespace {

using mts_standin::bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using feature_reg = sim_test;

TEST_F(feature_reg, keeps_registered_features_and_refuses_what_a_daemon_refuses) {
    struct step {
        const char* what;
        std::int32_t (*call)();
        std::int32_t expected;
    };
    const step steps[] = {
        {"register alpha", [] { return snmp_register_feature(sim_handle, "alpha"); }, MTS_SIM_OK},
        {"register alpha again", [] { return snmp_register_feature(sim_handle, "alpha"); }, MTS_SIM_EXISTS},
        {"register beta", [] { return snmp_register_feature(sim_handle, "beta"); }, MTS_SIM_OK},
        {"deregister unknown", [] { return snmp_deregister_feature(sim_handle, "gamma"); }, MTS_SIM_NOT_FOUND},
        {"force-deregister unknown", [] { return snmp_force_deregister_feature(sim_handle, "gamma"); },
         MTS_SIM_OK},
        {"force-deregister beta", [] { return snmp_force_deregister_feature(sim_handle, "beta"); }, MTS_SIM_OK},
        {"deregister beta again", [] { return snmp_deregister_feature(sim_handle, "beta"); }, MTS_SIM_NOT_FOUND},
    };
    for (const step& s : steps) EXPECT_EQ(s.call(), s.expected) << s.what;
    EXPECT_THAT(mts_sim::features(), ElementsAre("alpha"));
}

// The call succeeds even though the name is cut, so two long names that agree in their first 254
// characters would reach the daemon as the same feature.
TEST_F(feature_reg, a_long_name_is_held_as_the_254_characters_sent) {
    const std::string name(300, 'n');
    ASSERT_EQ(snmp_register_feature(sim_handle, name.c_str()), 0);
    EXPECT_THAT(mts_sim::features(), ElementsAre(std::string(254, 'n')));
}

TEST_F(feature_reg, asynchronous_replies_are_queued_on_the_endpoint_and_parsed) {
    std::uint32_t t1 = 0;
    std::uint32_t t2 = 0;
    std::uint32_t t3 = 0;
    std::uint32_t t4 = 0;
    ASSERT_EQ(snmp_register_feature_async(sim_handle, "alpha", &t1), 0);
    ASSERT_EQ(snmp_register_feature_async(sim_handle, "alpha", &t2), 0);
    ASSERT_EQ(snmp_deregister_feature_async(sim_handle, "nobody", &t3), 0);
    ASSERT_EQ(snmp_force_deregister_feature_async(sim_handle, "alpha", &t4), 0);
    EXPECT_EQ(mts_sim::queued_replies(sim_handle), 4u);
    // Received out of order, each by its own token.
    EXPECT_EQ(feature_reply(t3), "MTS_SIM_NOT_FOUND");
    EXPECT_EQ(feature_reply(t1), "SNMP_STATUS_SUCCESS");
    EXPECT_EQ(feature_reply(t4), "SNMP_STATUS_SUCCESS");
    EXPECT_EQ(feature_reply(t2), "MTS_SIM_EXISTS");
    EXPECT_EQ(mts_sim::queued_replies(sim_handle), 0u);
    EXPECT_THAT(mts_sim::features(), IsEmpty());
    EXPECT_EQ(mts_standin::live_messages(), 0u);
}

TEST_F(feature_reg, the_reply_record_holds_opcode_token_and_status_big_endian) {
    std::uint32_t token = 0;
    // Registering alpha synchronously first makes the asynchronous attempt a duplicate, so the
    // status expected below is a refusal. It also shows that the synchronous call uses up no
    // token, as the next one is still 1.
    ASSERT_EQ(snmp_register_feature(sim_handle, "alpha"), 0);
    ASSERT_EQ(snmp_register_feature_async(sim_handle, "alpha", &token), 0);
    ASSERT_EQ(token, 1u);
    // Three words of four bytes: opcode 0x12F4, token 1 and status 0x5D000001. They are compared
    // byte by byte so that a host order slip cannot pass unnoticed.
    EXPECT_THAT(receive(token), ::testing::Optional(bytes{0x00, 0x00, 0x12, 0xF4,  //
                                                          0x00, 0x00, 0x00, 0x01,  //
                                                          0x5D, 0x00, 0x00, 0x01}));
}

// The request goes out on the neighbouring handle, so its reply must wait there. Asking for the
// same token on the fixture's own endpoint yields a receive error, which shows that a token is
// looked up within one endpoint.
TEST_F(feature_reg, replies_stay_on_their_own_endpoint) {
    std::uint32_t token = 0;
    ASSERT_EQ(snmp_register_feature_async(sim_handle + 1, "alpha", &token), 0);
    EXPECT_EQ(mts_sim::queued_replies(sim_handle), 0u);
    EXPECT_EQ(mts_sim::queued_replies(sim_handle + 1), 1u);
    EXPECT_EQ(feature_reply(token), "recv:-110");
}

using sap_maps = sim_test;

TEST_F(sap_maps, maps_by_feature_and_tag) {
    EXPECT_EQ(snmp_register_proto_instance_sap_map(sim_handle, "ospf", "inst-1", 7), 0);
    EXPECT_EQ(snmp_register_proto_instance_sap_map(sim_handle, "ospf", "inst-2", 8), 0);
    EXPECT_EQ(snmp_register_proto_instance_sap_map(sim_handle, "bgp", "inst-1", 9), 0);
    // The synchronous call reports delivery only: a refused duplicate is 0 too.
    EXPECT_EQ(snmp_register_proto_instance_sap_map(sim_handle, "ospf", "inst-1", 70), 0);
    EXPECT_EQ(snmp_deregister_proto_instance_sap_map(sim_handle, "ospf", "inst-2"), 0);
    EXPECT_THAT(mts_sim::sap_maps(),
                ElementsAre(mts_sim::sap_map{"bgp", "inst-1", 9}, mts_sim::sap_map{"ospf", "inst-1", 7}));
}

TEST_F(sap_maps, the_asynchronous_reply_carries_the_refusal) {
    std::uint32_t t1 = 0;
    std::uint32_t t2 = 0;
    std::uint32_t t3 = 0;
    std::uint32_t t4 = 0;
    ASSERT_EQ(snmp_register_proto_sap_map_async(sim_handle, "ospf", "i", 7, &t1), 0);
    ASSERT_EQ(snmp_register_proto_sap_map_async(sim_handle, "ospf", "i", 8, &t2), 0);
    ASSERT_EQ(snmp_deregister_proto_sap_map_async(sim_handle, "ospf", "i", &t3), 0);
    ASSERT_EQ(snmp_deregister_proto_sap_map_async(sim_handle, "ospf", "i", &t4), 0);
    EXPECT_EQ(sap_map_reply(t1), "SNMP_STATUS_SUCCESS");
    EXPECT_EQ(sap_map_reply(t2), "MTS_SIM_EXISTS");
    EXPECT_EQ(sap_map_reply(t3), "SNMP_STATUS_SUCCESS");
    EXPECT_EQ(sap_map_reply(t4), "MTS_SIM_NOT_FOUND");
    EXPECT_THAT(mts_sim::sap_maps(), IsEmpty());
}

TEST_F(sap_maps, names_are_held_as_cut_to_32_characters) {
    const std::string feature(40, 'f');
    const std::string tag(33, 't');
    ASSERT_EQ(snmp_register_proto_instance_sap_map(sim_handle, feature.c_str(), tag.c_str(), INT32_MAX), 0);
    EXPECT_THAT(mts_sim::sap_maps(),
                ElementsAre(mts_sim::sap_map{std::string(32, 'f'), std::string(32, 't'), INT32_MAX}));
}

using mibs_and_traps = sim_test;

// A full-width name must be read by the width of its field, since no zero byte ends it; reading on
// to a terminator would run into whatever follows. Unloading the other MIB must leave this one
// held.
TEST_F(mibs_and_traps, loads_and_unloads_mibs) {
    const std::string full(32, 'm');  // fills its field with no terminator inside
    EXPECT_EQ(snmp_load_asap_mib(sim_handle, "ASAP-MIB"), MTS_SIM_OK);
    EXPECT_EQ(snmp_load_asap_mib(sim_handle, "ASAP-MIB"), MTS_SIM_EXISTS);
    EXPECT_EQ(snmp_load_asap_mib(sim_handle, full.c_str()), MTS_SIM_OK);
    EXPECT_THAT(mts_sim::mibs(), ElementsAre("ASAP-MIB", full));
    EXPECT_EQ(snmp_unload_asap_mib(sim_handle, "ASAP-MIB"), MTS_SIM_OK);
    EXPECT_EQ(snmp_unload_asap_mib(sim_handle, "ASAP-MIB"), MTS_SIM_NOT_FOUND);
    EXPECT_THAT(mts_sim::mibs(), ElementsAre(full));
}

TEST_F(mibs_and_traps, reads_the_status_a_program_set) {
    // Four different bytes, so a status returned in the wrong byte order could not compare equal.
    mts_sim::set_trap_status("asap", "linkDown", 0x01020304);
    std::uint32_t status = 0xAAAAAAAA;
    EXPECT_EQ(snmp_get_trap_status(sim_handle, "asap", "linkDown", &status), 0);
    EXPECT_EQ(status, 0x01020304u);
    // Refilled with a marker because the next lookup fails: the caller's variable must then keep
    // its old value and not be set to zero.
    status = 0xAAAAAAAA;
    EXPECT_EQ(snmp_get_trap_status(sim_handle, "asap", "linkUp", &status), MTS_SIM_NOT_FOUND);
    EXPECT_EQ(status, 0xAAAAAAAAu);
}

using sys_info = sim_test;

TEST_F(sys_info, holds_one_record_per_info_type) {
    snmp_sys_info none{};
    none.info_type = htonl(2);
    EXPECT_EQ(snmp_get_sys_info(sim_handle, &none), MTS_SIM_NOT_FOUND);

    snmp_sys_info info{};
    // Given in host order, unlike in the reads: the set call converts it, as the 0, 0, 0, 1 at the
    // head of the held record shows.
    info.info_type = 1;
    // Twelve characters without their terminator; the zeroed record provides the bytes after them.
    std::memcpy(info.data, "contact: noc", 12);
    ASSERT_EQ(snmp_set_sys_info(sim_handle, &info), 0);
    const auto held = mts_sim::sys_info(1);
    ASSERT_TRUE(held.has_value());
    ASSERT_EQ(held->size(), 1032u);
    // The first 16 bytes are the type word of 4 and the text of 12, so this checks both the byte
    // order and that the data follows with no gap.
    EXPECT_THAT(std::vector<unsigned char>(held->begin(), held->begin() + 16),
                ElementsAre(0, 0, 0, 1, 'c', 'o', 'n', 't', 'a', 'c', 't', ':', ' ', 'n', 'o', 'c'));

    // The read sends info_type as it stands, so the caller writes it in
    // the daemon's byte order.
    snmp_sys_info back{};
    back.info_type = htonl(1);
    ASSERT_EQ(snmp_get_sys_info(sim_handle, &back), 0);
    // The answer has its type turned back to host order, so the field changes meaning across the
    // call. To read again with the same record, the caller must apply htonl once more.
    EXPECT_EQ(back.info_type, 1u);
    EXPECT_EQ(std::memcmp(back.data, info.data, sizeof back.data), 0);
}

using users = sim_test;

// Updates are counted per user name. The two passwords given for alice differ from each other, yet
// each call is accepted and counted, so the daemon does not compare them.
TEST_F(users, counts_password_updates_and_keeps_no_password) {
    ASSERT_EQ(snmp_update_user_passwd(sim_handle, "alice", "secret-one", "secret-two"), 0);
    ASSERT_EQ(snmp_update_user_passwd(sim_handle, "alice", "secret-3rd", "secret-4th"), 0);
    ASSERT_EQ(snmp_update_user_passwd(sim_handle, "bob", "12345678", "12345678"), 0);
    EXPECT_EQ(mts_sim::password_updates(), (std::map<std::string, std::uint32_t>{{"alice", 2}, {"bob", 1}}));

    // The logged request has its user name but both password fields zeroed.
    const auto logged = mts_standin::calls(mts_standin::fn::cmi_req_resp).front().payload;
    ASSERT_EQ(logged.size(), 4832u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(logged.data())), "alice");
    // Comparing the whole payload with a buffer that is zero apart from the name proves that no
    // password byte is left anywhere in it, not just at the start of the two fields.
    EXPECT_EQ(logged, [] {
        bytes b(4832, 0);
        std::memcpy(b.data(), "alice", 5);
        return b;
    }());
}

// These calls take the user first and the handle last, the reverse of the others. An empty name is
// accepted as an entry, and reporting carol twice leaves one entry.
TEST_F(users, keeps_users_reported_without_a_role) {
    EXPECT_EQ(snmp_if_common_role_user_not_assigned("carol", sim_handle), 0);
    EXPECT_EQ(snmp_if_common_role_user_not_assigned("", sim_handle), 0);
    EXPECT_EQ(snmp_if_common_role_user_not_assigned("carol", sim_handle), 0);
    EXPECT_THAT(mts_sim::users_without_role(), ElementsAre("", "carol"));
}

using conf_lock = sim_test;

TEST_F(conf_lock, has_one_owner_at_a_time) {
    const snmpd_lock_owner a{{0x11223344, 0x55667788}};
    const snmpd_lock_owner b{{0x11223344, 0x55667789}};
    struct step {
        const char* what;
        std::int32_t (*call)(mts_handle, const snmpd_lock_owner*);  // the lock or the unlock
        const snmpd_lock_owner* who;
        std::int32_t expected;
    };
    const step steps[] = {
        {"unlock free", snmpd_conf_unlock, &a, MTS_SIM_NOT_LOCKED},
        {"a locks", snmpd_conf_lock, &a, MTS_SIM_OK},
        {"a locks again", snmpd_conf_lock, &a, MTS_SIM_OK},
        {"b locks", snmpd_conf_lock, &b, MTS_SIM_BUSY},
        {"b unlocks", snmpd_conf_unlock, &b, MTS_SIM_NOT_OWNER},
        {"a unlocks", snmpd_conf_unlock, &a, MTS_SIM_OK},
        {"b locks", snmpd_conf_lock, &b, MTS_SIM_OK},
    };
    for (const step& s : steps) EXPECT_EQ(s.call(sim_handle, s.who), s.expected) << s.what;
    EXPECT_EQ(mts_sim::lock_owner(), (mts_sim::owner{0x11223344, 0x55667789}));
}

using direct_queries = sim_test;

TEST_F(direct_queries, answer_with_the_values_held) {
    snmp_counter_cache_params params{};
    ASSERT_EQ(snmp_get_counter_cache_params(sim_handle, &params), 0);
    // The values the daemon starts with, before any program sets its own.
    EXPECT_THAT(params.value, ElementsAre(60u, 300u, 1000u, 5u));
    // The extremes and the mixed bytes show that each value crosses at its full 32 bits and in the
    // right byte order, with 0 passed on as a real value.
    mts_sim::set_counter_cache({1, 0xFFFFFFFF, 0x01020304, 0});
    ASSERT_EQ(snmp_get_counter_cache_params(sim_handle, &params), 0);
    EXPECT_THAT(params.value, ElementsAre(1u, 0xFFFFFFFFu, 0x01020304u, 0u));

    unsigned char when[8] = {};
    ASSERT_EQ(snmp_get_mgmt_conf_last_change_time(sim_handle, when, sizeof when), 0);
    EXPECT_THAT(when, ElementsAre(0, 0, 0, 0, 0x69, 0x55, 0xB9, 0x00));
    // The length of the stored value is the length of the answer, so after this the caller must
    // ask for exactly 3 bytes where 8 were right before.
    mts_sim::set_change_time({9, 8, 7});
    unsigned char three[3] = {};
    ASSERT_EQ(snmp_get_mgmt_conf_last_change_time(sim_handle, three, sizeof three), 0);
    EXPECT_THAT(three, ElementsAre(9, 8, 7));
    // Every reply was received and both records of each query dropped.
    EXPECT_EQ(mts_sim::queued_replies(sim_handle), 0u);
    EXPECT_EQ(mts_standin::live_messages(), 0u);
}

TEST_F(direct_queries, a_size_other_than_the_daemons_is_refused) {
    unsigned char buf[16];
    std::memset(buf, 0xAA, sizeof buf);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(snmp_get_mgmt_conf_last_change_time(sim_handle, buf, 4), -1);   // 8 > 4
    EXPECT_EQ(snmp_get_mgmt_conf_last_change_time(sim_handle, buf, 16), -1);  // 8 < 16
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "snmp_get_mgmt_conf_last_change_time received big packet 8 expected size = 4\n");
    EXPECT_THAT(buf, ::testing::Each(0xAA));
}

}  // namespace
}  // namespace snmpd_test
