// The simulated daemon checks what it receives like a real peer: records of
// the wrong length, unknown subcommands and operation kinds, names without a
// terminator inside their field and values out of range get a daemon error
// status, on the synchronous and the asynchronous path alike.
#include <array>
#include <cctype>
#include <cstring>
#include <ostream>
#include <string>

#include "byte_order.hpp"
#include "mts_transport.h"
#include "sim_fixture.hpp"

namespace snmpd_test {
namespace {

using mts_standin::bytes;

bytes record(std::size_t n) { return bytes(n); }

// The frame's big-endian store, kept inside the record (at() checks the last byte).
void be32(bytes& b, std::size_t at, std::uint32_t v) {
    static_cast<void>(b.at(at + 3));
    snmpd::frame::store_be32(b.data() + at, v);
}

// No terminator is written. A name ends at the zero byte that record() left behind it, so filling
// a field to its last byte is how a case makes it unterminated. at() throws when the range leaves
// the record.
void fill(bytes& b, std::size_t at, std::size_t n, char c) {
    for (std::size_t i = 0; i < n; ++i) b.at(at + i) = static_cast<unsigned char>(c);
}

// Well-formed records, which each case then spoils.
bytes feature_req() {
    // The name field takes bytes 0 to 255 and a 32-bit force flag follows at 256. The flag stays
    // 0, which a registration (kind 3) needs.
    bytes b = record(260);
    fill(b, 0, 5, 'f');
    return b;
}
// One record serves three subcommands that lay out the same bytes differently. Subcommands 4 and
// 45 read a name at 8, which ends at the zero in byte 11, so the g's at 12 lie behind its
// terminator and do no harm. Subcommand 4 also reads the tag at 41 and the id at 74. Subcommand 29
// reads its group at 12 and its name at 76.
bytes daemon_req(std::uint32_t subcommand) {
    bytes b = record(848);
    be32(b, 0, subcommand);
    fill(b, 8, 3, 'n');  // feature or MIB name
    fill(b, 12, 3, 'g');
    fill(b, 41, 3, 't');
    be32(b, 74, 5);
    return b;
}
// The user name has 32 bytes, and each password has 81: the first at 32, the second at 32 + 81 =
// 113. Eight characters are enough for a password; the case "passwd2 too short" shows that seven
// are not.
bytes passwd_req() {
    bytes b = record(4832);
    fill(b, 0, 4, 'u');
    fill(b, 32, 8, 'p');
    fill(b, 113, 8, 'q');
    return b;
}
// The size is 8 bytes for rec_type and name_len, then the name, then one zero byte as its
// terminator. For "dave" that makes 13 bytes, with the name at 8 to 11 and the terminator at 12.
// name_len does not count the terminator.
bytes role_req(const std::string& name) {
    bytes b = record(name.size() + 9);
    be32(b, 0, 1);
    be32(b, 4, static_cast<std::uint32_t>(name.size()));
    std::memcpy(b.data() + 8, name.data(), name.size());
    return b;
}
// The flag is the last of the three 32-bit words; the first two stay zero.
bytes lock_req(std::uint32_t flag) {
    bytes b = record(12);
    be32(b, 8, flag);
    return b;
}
bytes sys_info_req(std::uint32_t info_type) {
    bytes b = record(1032);
    be32(b, 0, info_type);
    return b;
}

// The record comes in by value, so spoil changes a copy and the result can stand directly inside a
// table entry.
template <class F>
bytes with(bytes b, F spoil) {
    spoil(b);
    return b;
}

// The text in what also becomes the name of the test, so it must stay unique even after every
// character other than a letter or digit has turned into an underscore.
struct bad_request {
    const char* what;
    std::uint32_t opcode;
    std::uint32_t op_kind;
    bytes payload;
    std::int32_t expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// bad_request. Without it a failure would print the raw bytes of the struct.
void PrintTo(const bad_request& c, std::ostream* os) { *os << c.what; }

std::vector<bad_request> bad_requests() {
    return {
        {"feature record short", 4852, 3, record(259), MTS_SIM_BAD_LENGTH},
        {"feature record long", 4852, 3, record(261), MTS_SIM_BAD_LENGTH},
        {"feature empty payload", 4852, 3, record(0), MTS_SIM_BAD_LENGTH},
        {"feature op kind get", 4852, 1, feature_req(), MTS_SIM_BAD_OP_KIND},
        {"feature op kind 0", 4852, 0, feature_req(), MTS_SIM_BAD_OP_KIND},
        {"feature name unterminated", 4852, 3, with(feature_req(), [](bytes& b) { fill(b, 0, 256, 'x'); }),
         MTS_SIM_BAD_NAME},
        {"feature force 2", 4852, 4, with(feature_req(), [](bytes& b) { be32(b, 256, 2); }), MTS_SIM_BAD_VALUE},
        {"forced registration", 4852, 3, with(feature_req(), [](bytes& b) { be32(b, 256, 1); }),
         MTS_SIM_BAD_VALUE},
        {"daemon request short", 4858, 3, record(847), MTS_SIM_BAD_LENGTH},
        {"unknown subcommand 0", 4858, 3, daemon_req(0), MTS_SIM_BAD_SUBCOMMAND},
        {"unknown subcommand 5", 4858, 3, daemon_req(5), MTS_SIM_BAD_SUBCOMMAND},
        {"subcommand little-endian", 4858, 3, daemon_req(0x04000000), MTS_SIM_BAD_SUBCOMMAND},
        {"sap map op kind get", 4858, 1, daemon_req(4), MTS_SIM_BAD_OP_KIND},
        {"sap map feature unterminated", 4858, 3, with(daemon_req(4), [](bytes& b) { fill(b, 8, 33, 'x'); }),
         MTS_SIM_BAD_NAME},
        {"sap map tag unterminated", 4858, 3, with(daemon_req(4), [](bytes& b) { fill(b, 41, 33, 'x'); }),
         MTS_SIM_BAD_NAME},
        {"sap id 0", 4858, 3, with(daemon_req(4), [](bytes& b) { be32(b, 74, 0); }), MTS_SIM_BAD_VALUE},
        {"sap id negative", 4858, 3, with(daemon_req(4), [](bytes& b) { be32(b, 74, 0xFFFFFFFB); }),
         MTS_SIM_BAD_VALUE},
        {"mib op kind get", 4858, 1, daemon_req(45), MTS_SIM_BAD_OP_KIND},
        {"mib name unterminated", 4858, 3, with(daemon_req(45), [](bytes& b) { fill(b, 8, 33, 'x'); }),
         MTS_SIM_BAD_NAME},
        {"trap op kind set", 4858, 3, daemon_req(29), MTS_SIM_BAD_OP_KIND},
        {"trap group unterminated", 4858, 1, with(daemon_req(29), [](bytes& b) { fill(b, 12, 64, 'x'); }),
         MTS_SIM_BAD_NAME},
        {"trap name unterminated", 4858, 1, with(daemon_req(29), [](bytes& b) { fill(b, 76, 256, 'x'); }),
         MTS_SIM_BAD_NAME},
        {"sys info short", 1812, 3, record(1031), MTS_SIM_BAD_LENGTH},
        {"sys info op kind delete", 1812, 4, sys_info_req(0), MTS_SIM_BAD_OP_KIND},
        {"sys info type 3", 1812, 3, sys_info_req(3), MTS_SIM_BAD_VALUE},
        {"sys info type host order", 1812, 1, sys_info_req(0x01000000), MTS_SIM_BAD_VALUE},
        {"passwd record short", 1811, 3, record(4831), MTS_SIM_BAD_LENGTH},
        {"passwd op kind delete", 1811, 4, passwd_req(), MTS_SIM_BAD_OP_KIND},
        {"user name unterminated", 1811, 3, with(passwd_req(), [](bytes& b) { fill(b, 0, 32, 'x'); }),
         MTS_SIM_BAD_NAME},
        {"passwd1 unterminated", 1811, 3, with(passwd_req(), [](bytes& b) { fill(b, 32, 81, 'x'); }),
         MTS_SIM_BAD_NAME},
        {"passwd2 unterminated", 1811, 3, with(passwd_req(), [](bytes& b) { fill(b, 113, 81, 'x'); }),
         MTS_SIM_BAD_NAME},
        {"passwd2 too short", 1811, 3, with(passwd_req(), [](bytes& b) { b[120] = 0; }), MTS_SIM_BAD_VALUE},
        {"role record of 8 bytes", 4851, 3, record(8), MTS_SIM_BAD_LENGTH},
        {"role op kind get", 4851, 1, role_req("dave"), MTS_SIM_BAD_OP_KIND},
        {"role rec_type 2", 4851, 3, with(role_req("dave"), [](bytes& b) { be32(b, 0, 2); }), MTS_SIM_BAD_VALUE},
        {"role name_len too large", 4851, 3, with(role_req("dave"), [](bytes& b) { be32(b, 4, 5); }),
         MTS_SIM_BAD_LENGTH},
        {"role name unterminated", 4851, 3, with(role_req("dave"), [](bytes& b) { b[12] = 'x'; }),
         MTS_SIM_BAD_NAME},
        {"role name with inner NUL", 4851, 3, with(role_req("dave"), [](bytes& b) { b[9] = 0; }),
         MTS_SIM_BAD_NAME},
        {"lock record long", 1830, 3, record(13), MTS_SIM_BAD_LENGTH},
        {"lock op kind delete", 1830, 4, lock_req(1), MTS_SIM_BAD_OP_KIND},
        {"lock flag 2", 1830, 3, lock_req(2), MTS_SIM_BAD_VALUE},
        {"lock flag little-endian", 1830, 3, lock_req(0x01000000), MTS_SIM_BAD_VALUE},
        {"direct-query opcode by request", 3180, 1, record(0), MTS_SIM_BAD_OPCODE},
        {"unknown opcode", 9999, 3, feature_req(), MTS_SIM_BAD_OPCODE},
    };
}

// The fixture gives each test the simulated daemon and sim_handle, and the parameter gives it one
// entry of bad_requests(). Both tests below run once for each entry.
class daemon_validation : public sim_test, public ::testing::WithParamInterface<bad_request> {};

TEST_P(daemon_validation, refuses_the_request_by_request_response) {
    const bad_request& c = GetParam();
    void* reply = nullptr;
    auto length = static_cast<std::uint32_t>(c.payload.size());
    EXPECT_EQ(
        cmi_req_resp(c.opcode, c.op_kind, c.payload.data(), &reply, &length, nullptr, nullptr, 28, sim_handle, 4),
        c.expected);
    EXPECT_EQ(reply, nullptr);
    free(reply);
}

TEST_P(daemon_validation, refuses_the_request_in_the_asynchronous_reply) {
    const bad_request& c = GetParam();
    const mts_addr dest{0xFE000000u, 28};
    mts_msg msg{};
    ASSERT_EQ(cmi_send_request(c.opcode, c.op_kind, c.payload.data(),
                               static_cast<std::uint32_t>(c.payload.size()), "", "", &dest, sim_handle, &msg),
              0);
    const std::uint32_t token = mts_rr_token_get(&msg);
    mts_drop(sim_handle, &msg);
    const char* expected = mts_sim::status_name(c.expected);
    EXPECT_EQ(sap_map_reply(token), expected);
}

INSTANTIATE_TEST_SUITE_P(all, daemon_validation, ::testing::ValuesIn(bad_requests()),
                         [](const ::testing::TestParamInfo<bad_request>& case_info) {
                             // GoogleTest allows only letters, digits and underscores in such a
                             // name: "feature op kind 0" becomes "feature_op_kind_0".
                             std::string n = case_info.param.what;
                             for (char& ch : n) {
                                 // isalnum is undefined for a negative value other than EOF, and a
                                 // plain char may be negative, hence the cast.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return n;
                         });

TEST_F(sim_test, refused_requests_leave_the_state_alone) {
    for (const bad_request& c : bad_requests()) {
        auto length = static_cast<std::uint32_t>(c.payload.size());
        (void)cmi_req_resp(c.opcode, c.op_kind, c.payload.data(), nullptr, &length, nullptr, nullptr, 28,
                           sim_handle, 4);
    }
    EXPECT_TRUE(mts_sim::features().empty());
    EXPECT_TRUE(mts_sim::sap_maps().empty());
    EXPECT_TRUE(mts_sim::mibs().empty());
    EXPECT_TRUE(mts_sim::password_updates().empty());
    EXPECT_TRUE(mts_sim::users_without_role().empty());
    EXPECT_FALSE(mts_sim::lock_owner().has_value());
    EXPECT_FALSE(mts_sim::sys_info(0).has_value());
}

// Names and passwords as long as their fields hold: the daemon takes each
// whole. The library itself sends some of them shorter (a feature name of
// at most 254 characters); the daemon reads what the field holds.
TEST_F(sim_test, valid_requests_at_the_limits_of_their_fields_are_taken_whole) {
    struct limit_case {
        const char* what;
        std::uint32_t opcode;
        std::uint32_t op_kind;
        bytes payload;
        bool (*held)(const unsigned char* reply);  // the request's effect, seen in the state or reply
    };
    const limit_case cases[] = {
        {"feature name of 255", 4852, 3, with(feature_req(), [](bytes& b) { fill(b, 0, 255, 'f'); }),
         [](const unsigned char*) {
             return mts_sim::features() == std::vector<std::string>{std::string(255, 'f')};
         }},
        {"sap map feature and tag of 32", 4858, 3,
         with(daemon_req(4), [](bytes& b) { fill(b, 8, 32, 'n'), fill(b, 41, 32, 'a'); }),
         [](const unsigned char*) {
             return mts_sim::sap_maps() ==
                    std::vector<mts_sim::sap_map>{{std::string(32, 'n'), std::string(32, 'a'), 5}};
         }},
        {"mib name of 32", 4858, 3, with(daemon_req(45), [](bytes& b) { fill(b, 8, 32, 'n'); }),
         [](const unsigned char*) { return mts_sim::mibs() == std::vector<std::string>{std::string(32, 'n')}; }},
        {"trap group of 63 and name of 255", 4858, 1,
         with(daemon_req(29), [](bytes& b) { fill(b, 12, 63, 'g'), fill(b, 76, 255, 't'); }),
         [](const unsigned char* reply) { return reply != nullptr && reply[847] == 7; }},
        {"user of 31 and passwords of 80", 1811, 3,
         with(passwd_req(), [](bytes& b) { fill(b, 0, 31, 'u'), fill(b, 32, 80, 'p'), fill(b, 113, 80, 'q'); }),
         [](const unsigned char*) { return mts_sim::password_updates().count(std::string(31, 'u')) == 1; }},
    };
    mts_sim::set_trap_status(std::string(63, 'g'), std::string(255, 't'), 7);
    for (const limit_case& c : cases) {
        void* reply = nullptr;
        auto length = static_cast<std::uint32_t>(c.payload.size());
        EXPECT_EQ(cmi_req_resp(c.opcode, c.op_kind, c.payload.data(), &reply, &length, nullptr, nullptr, 28,
                               sim_handle, 4),
                  MTS_SIM_OK)
            << c.what;
        EXPECT_TRUE(c.held(static_cast<const unsigned char*>(reply))) << c.what;
        free(reply);
    }
}

TEST_F(sim_test, a_null_payload_or_length_is_a_record_of_the_wrong_length) {
    std::uint32_t length = 260;
    EXPECT_EQ(cmi_req_resp(4852, 3, nullptr, nullptr, &length, "", "", 28, sim_handle, 20), MTS_SIM_BAD_LENGTH);
    const bytes req = feature_req();
    EXPECT_EQ(cmi_req_resp(4852, 3, req.data(), nullptr, nullptr, "", "", 28, sim_handle, 20),
              MTS_SIM_BAD_LENGTH);
}

// Sending and receiving both succeed, so a caller learns of the failure only from the reply's null
// payload and size 0. The daemon still answers, which means that a caller waiting on the token is
// not left without a reply.
TEST_F(sim_test, a_direct_query_the_daemon_cannot_answer_gets_a_reply_without_payload) {
    const mts_addr dest{0xFE000001u, 28};
    const unsigned char junk[4] = {1, 2, 3, 4};
    struct query {
        std::uint32_t opcode;
        const void* payload;
        std::uint32_t length;
    };
    for (const query& q : {query{3180, junk, 4}, query{1823, junk, 1}, query{4852, nullptr, 0}}) {
        mts_msg msg{};
        ASSERT_EQ(mts_send(sim_handle, &dest, q.opcode, q.payload, q.length, &msg, 0, 0), 0);
        const std::uint32_t token = mts_rr_token_get(&msg);
        mts_drop(sim_handle, &msg);
        mts_msg reply{};
        mts_recv_opts opts{};
        // The token selects the reply that belongs to this request.
        opts.word[3] = token;
        ASSERT_EQ(mts_recv(sim_handle, &reply, &opts), 0) << q.opcode;
        EXPECT_EQ(mts_payload_get(&reply), nullptr) << q.opcode;
        EXPECT_EQ(mts_payload_size(&reply), 0u) << q.opcode;
        mts_drop(sim_handle, &reply);
    }
}

TEST_F(sim_test, random_records_get_a_daemon_status_and_nothing_else) {
    // A fixed seed: the same records on every run, sized around each
    // record's length so that the checks past the length are reached too.
    std::uint32_t seed = 0x2545F491;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    const std::uint32_t opcodes[] = {1811, 1812, 1830, 4851, 4852, 4858, 3180, 1823, 0};
    const std::size_t lengths[] = {0, 1, 8, 9, 12, 13, 259, 260, 847, 848, 1032, 4832};
    for (int round = 0; round < 2000; ++round) {
        const std::uint32_t opcode = opcodes[next() % std::size(opcodes)];
        const std::uint32_t op_kind = next() % 6;
        bytes payload(lengths[next() % std::size(lengths)]);
        for (auto& b : payload) b = static_cast<unsigned char>(next() % 4 == 0 ? 0 : next());
        if (payload.size() >= 4 && opcode == 4858) be32(payload, 0, std::array{4u, 29u, 45u}[next() % 3]);
        void* reply = nullptr;
        auto length = static_cast<std::uint32_t>(payload.size());
        const std::int32_t r =
            cmi_req_resp(opcode, op_kind, payload.data(), &reply, &length, nullptr, nullptr, 28, sim_handle, 4);
        EXPECT_NE(mts_sim::status_name(r), nullptr) << opcode << " " << op_kind << " " << payload.size();
        free(reply);
    }
}

}  // namespace
}  // namespace snmpd_test
