// The decoder: every record's fields from golden bytes, in text and JSON;
// records cut short; names; secret ranges; the fixed output buffer.
//
// Each case's bytes end where a page ends, and the next page is
// inaccessible: a read of even one byte past a record faults, in every
// build (not only under the sanitizer or valgrind).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "snmpd_decode.hpp"
#include "transport_fixture.hpp"

namespace snmpd_test {
namespace {

namespace dc = snmpd::decode;
using dc::transport_fn;

// One row: the arguments of a single decode call and the exact text and JSON expected from the
// record it fills. The label also names the test, so it has to be unique in the table.
struct decode_case {
    std::string label;
    // Picks the decoder: true goes to decode_reply, false to decode_request. The same function,
    // opcode and kind can appear with both values, as the trap query and its reply do.
    bool reply;
    transport_fn fn;
    std::uint32_t opcode;
    std::uint32_t kind;
    // An empty payload reaches the decoder as a null pointer with length 0; the rows that use it
    // expect "none" and "null".
    bytes payload;
    std::string text;
    std::string json;
};

// The name field takes bytes 0 to 255 and the force word the last four, 256 to 259, in big-endian
// order like the other numbers built here.
bytes feature_req(const std::string& name, std::uint32_t force) {
    bytes b = zeros(260);
    put_text(b, 0, name);
    put_be32(b, 256, force);
    return b;
}

// The request has 848 bytes whatever the subcommand; the builders below write their fields over
// these zeros, so any text shorter than its field is already terminated.
bytes daemon_req(std::uint32_t subcommand) {
    bytes b = zeros(848);
    put_be32(b, 0, subcommand);
    return b;
}

// The two texts start 33 bytes apart (8 and 41) and sap_id follows at 74, so that word is not
// aligned and ends at byte 78. The short_sap_map row cuts at 76, in the middle of it.
bytes sap_map_req() {
    bytes b = daemon_req(4);
    put_text(b, 8, "ospf");
    put_text(b, 41, "area-0");
    put_be32(b, 74, 1234);
    return b;
}

// The group field covers bytes 12 to 75, the name field 76 to 331, and the status is the last
// word, at 844. Only the reply rendering shows the status; the request row passes 0 and expects no
// such field.
bytes trap_req(std::uint32_t trap_status) {
    bytes b = daemon_req(29);
    put_text(b, 12, "link");
    put_text(b, 76, "linkDown");
    put_be32(b, 844, trap_status);
    return b;
}

// The 32 letters occupy bytes 8 to 39, so only the field's width can end the name.
bytes full_mib_req() {
    bytes b = daemon_req(45);
    put_text(b, 8, lettered(32));  // fills the field: no terminator inside
    return b;
}

// Only the leading info_type word is set, and it is the one field the expected renderings show of
// the 1032 bytes.
bytes sys_info(std::uint32_t info_type) {
    bytes b = zeros(1032);
    put_be32(b, 0, info_type);
    return b;
}

// The user name has 32 bytes and the passwords start at 32 and 113, 81 bytes each. The password
// texts are there to be hidden: the expected output holds *** in their place, so a leak shows up
// as a mismatch.
bytes passwd_req() {
    bytes b = zeros(4832);
    put_text(b, 0, "alice");
    put_text(b, 32, "Secret-One-1");
    put_text(b, 113, "Secret-Two-2");
    return b;
}

// The size follows the name: two words, the text and one terminator byte. "bob" gives 3 + 9 = 12
// bytes with name_len 3, the terminator not counted.
bytes role_req(const std::string& name) {
    bytes b = zeros(name.size() + 9);
    put_be32(b, 0, 1);
    put_be32(b, 4, static_cast<std::uint32_t>(name.size()));
    put_text(b, 8, name);
    return b;
}

// Each byte of the owner words differs, so a swapped byte order changes the decimal value:
// 0x11223344 must print as 287454020.
bytes lock_req() {
    bytes b = zeros(12);
    put_be32(b, 0, 0x11223344);
    put_be32(b, 4, 0x55667788);
    put_be32(b, 8, 1);
    return b;
}

// Builds a record made of 32-bit words alone, four bytes for each value in the order given.
bytes words(std::initializer_list<std::uint32_t> values) {
    bytes b = zeros(4 * values.size());
    std::size_t at = 0;
    for (std::uint32_t v : values) {
        put_be32(b, at, v);
        at += 4;
    }
    return b;
}

// Takes its record by value, so the caller's bytes stay whole. It is meant for n below the size; a
// larger n would append zeros instead of cutting.
bytes cut(bytes b, std::size_t n) {
    b.resize(n);
    return b;
}

// A 3-byte request: shorter than the subcommand word it starts with.
bytes three_bytes() { return bytes{0, 0, 0}; }

// A role record whose name_len (3) is shorter than the text it holds: the
// record ends after the name's terminator slot, the text goes on.
bytes role_req_name_len_short() {
    // The record stays 14 bytes long while name_len drops from 5 to 3. The name field is then 3 +
    // 1 bytes, 8 to 11, which hold "bobb"; the final "y" must not be shown.
    bytes b = role_req("bobby");
    put_be32(b, 4, 3);
    return b;
}

// Full-width name fields followed by a non-zero byte: a field that fills
// its width has no terminator, and the decoder must stop at its end.
bytes full_mib_req_then_byte() {
    // Byte 40 is the first one after the field (8 + 32). With a zero there, a decoder that ran
    // past the width would stop by luck and the fault would stay hidden.
    bytes b = full_mib_req();
    b[40] = 'X';
    return b;
}

// Both fields are full: the group ends at 12 + 64 = 76, where the name begins, and the name ends
// at 76 + 256 = 332, where the Z stands. An overrun of the group would pull in letters of the
// name.
bytes full_trap_req_then_byte() {
    bytes b = daemon_req(29);
    put_text(b, 12, repeated(64, 'g'));
    put_text(b, 76, lettered(256));
    b[332] = 'Z';
    return b;
}

// Bytes that end where an accessible page ends.
class guarded_bytes {
public:
    // After construction data() is null either because the input was empty or because the mapping
    // failed; the test tells the two apart by comparing with the payload.
    explicit guarded_bytes(const bytes& b) {
        if (b.empty()) return;
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages: with 4096-byte pages, 848 bytes take one page and 4832 take
        // two. One more page is mapped behind them as the guard.
        pages_ = (b.size() + page - 1) / page * page;
        // cppcheck-suppress invalidFunctionArg ; an anonymous mapping takes fd -1
        void* map = mmap(nullptr, pages_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) return;
        base_ = static_cast<unsigned char*>(map);
        // Protection works on whole pages, which is why the guard has a page to itself and the
        // record is pushed up against it.
        mprotect(base_ + pages_, page, PROT_NONE);
        mapped_ = pages_ + page;
        // The copy ends exactly at pages_, so the byte after the record is the first of the guard
        // page. The record's start therefore has whatever alignment its length leaves: an 11-byte
        // payload begins at an odd address.
        std::memcpy(base_ + pages_ - b.size(), b.data(), b.size());
        data_ = base_ + pages_ - b.size();
    }
    // Unmaps data and guard pages in one call; base_ is still null when nothing was mapped.
    ~guarded_bytes() {
        if (base_ != nullptr) munmap(base_, mapped_);
    }
    // The object owns its mapping; a copy would unmap the same pages a second time.
    guarded_bytes(const guarded_bytes&) = delete;
    guarded_bytes& operator=(const guarded_bytes&) = delete;
    [[nodiscard]] const unsigned char* data() const { return data_; }

private:
    unsigned char* base_ = nullptr;
    // Points into the mapping at base_, at the record's first byte, and is valid only as long as
    // this object lives.
    const unsigned char* data_ = nullptr;
    std::size_t pages_ = 0;
    std::size_t mapped_ = 0;
};

const transport_fn req = transport_fn::cmi_req_resp;
const transport_fn send = transport_fn::cmi_send_request;
const transport_fn recv = transport_fn::mts_recv;

// In the short rows a fixed-width field appears only if all of it is present, followed by the
// payload's length. A counter reply of 10 bytes shows two words and drops the half third; an async
// reply of 11 bytes shows nothing, since its status is the third word, bytes 8 to 11. The role
// name is the exception: cut to 10 bytes, "bobby" still shows "bo". A password cut short is left
// out, not masked: at 120 bytes only passwd1 appears.
const decode_case decode_cases[] = {
    {"feature_reg", false, send, 4852, 3, feature_req("demo", 0), R"(snmp_feature_req{name="demo" force=0})",
     R"({"type":"snmp_feature_req","name":"demo","force":0})"},
    {"forced_deregistration", false, req, 4852, 4, feature_req("demo", 1),
     R"(snmp_feature_req{name="demo" force=1})", R"({"type":"snmp_feature_req","name":"demo","force":1})"},
    {"sap_map", false, req, 4858, 3, sap_map_req(),
     R"(snmpd_req{subcommand=4 feature="ospf" tag="area-0" sap_id=1234})",
     R"({"type":"snmpd_req","subcommand":4,"feature":"ospf","tag":"area-0","sap_id":1234})"},
    {"asap_mib_full_field", false, req, 4858, 3, full_mib_req(),
     R"(snmpd_req{subcommand=45 mib_name=")" + lettered(32) + R"("})",
     R"({"type":"snmpd_req","subcommand":45,"mib_name":")" + lettered(32) + R"("})"},
    {"asap_mib_full_field_then_a_byte", false, req, 4858, 3, full_mib_req_then_byte(),
     R"(snmpd_req{subcommand=45 mib_name=")" + lettered(32) + R"("})",
     R"({"type":"snmpd_req","subcommand":45,"mib_name":")" + lettered(32) + R"("})"},
    {"trap_query_full_fields_then_a_byte", false, req, 4858, 1, full_trap_req_then_byte(),
     R"(snmpd_req{subcommand=29 trap_group=")" + repeated(64, 'g') + R"(" trap_name=")" + lettered(256) + R"("})",
     R"({"type":"snmpd_req","subcommand":29,"trap_group":")" + repeated(64, 'g') + R"(","trap_name":")" +
         lettered(256) + R"("})"},
    {"trap_query", false, req, 4858, 1, trap_req(0),
     R"(snmpd_req{subcommand=29 trap_group="link" trap_name="linkDown"})",
     R"({"type":"snmpd_req","subcommand":29,"trap_group":"link","trap_name":"linkDown"})"},
    {"unknown_subcommand", false, req, 4858, 3, daemon_req(99), "snmpd_req{subcommand=99}",
     R"({"type":"snmpd_req","subcommand":99})"},
    {"sys_info_set", false, req, 1812, 3, sys_info(2), "snmp_sys_info{info_type=2}",
     R"({"type":"snmp_sys_info","info_type":2})"},
    {"user_passwd", false, req, 1811, 3, passwd_req(),
     R"(snmp_user_passwd_req{user_name="alice" passwd1=*** passwd2=***})",
     R"({"type":"snmp_user_passwd_req","user_name":"alice","passwd1":"***","passwd2":"***"})"},
    {"role_user", false, req, 4851, 3, role_req("bob"),
     R"(snmp_role_user_req{rec_type=1 name_len=3 user_name="bob"})",
     R"({"type":"snmp_role_user_req","rec_type":1,"name_len":3,"user_name":"bob"})"},
    // The name field is name_len + 1 bytes, its terminator slot included;
    // nothing past the record's end is shown.
    {"role_user_name_len_shorter_than_text", false, req, 4851, 3, role_req_name_len_short(),
     R"(snmp_role_user_req{rec_type=1 name_len=3 user_name="bobb"})",
     R"({"type":"snmp_role_user_req","rec_type":1,"name_len":3,"user_name":"bobb"})"},
    {"conf_lock", false, req, 1830, 3, lock_req(),
     "snmpd_conf_lock_req{owner0=287454020 owner1=1432778632 lock=1}",
     R"({"type":"snmpd_conf_lock_req","owner0":287454020,"owner1":1432778632,"lock":1})"},
    {"unknown_opcode", false, req, 77, 3, zeros(5), "bytes[5]", R"({"type":"bytes","length":5})"},
    {"query_without_payload", false, transport_fn::mts_send, 3180, 0, {}, "none", "null"},
    // Replies.
    {"trap_status_reply", true, req, 4858, 1, trap_req(5),
     R"(snmpd_req_reply{subcommand=29 trap_group="link" trap_name="linkDown" trap_status=5})",
     R"({"type":"snmpd_req_reply","subcommand":29,"trap_group":"link","trap_name":"linkDown","trap_status":5})"},
    {"sys_info_reply", true, req, 1812, 1, sys_info(1), "snmp_sys_info_reply{info_type=1}",
     R"({"type":"snmp_sys_info_reply","info_type":1})"},
    {"passwd_reply_buffer", true, req, 1811, 3, zeros(8), "bytes[8]", R"({"type":"bytes","length":8})"},
    {"counter_cache_reply", true, recv, 3180, 0, words({60, 300, 1000, 5}),
     "counter_cache_reply{value0=60 value1=300 value2=1000 value3=5}",
     R"({"type":"counter_cache_reply","value0":60,"value1":300,"value2":1000,"value3":5})"},
    {"change_time_reply", true, recv, 1823, 0, bytes{0, 0, 0, 0, 0x69, 0x55, 0xB9, 0},
     "change_time_reply{change_time=000000006955B900}",
     R"({"type":"change_time_reply","change_time":"000000006955B900"})"},
    {"async_reply", true, recv, 0, 0, words({4852, 7, 0x40490062}), "async_reply{status=1078526050}",
     R"({"type":"async_reply","status":1078526050})"},
    {"no_reply_buffer", true, req, 4858, 1, {}, "none", "null"},
    // Cut short: the fields that fit, and the length; nothing past it read.
    {"three_byte_daemon_req", false, req, 4858, 3, three_bytes(), "snmpd_req{short=3}",
     R"({"type":"snmpd_req","short":true,"length":3})"},
    {"three_byte_role_req", false, req, 4851, 3, three_bytes(), "snmp_role_user_req{short=3}",
     R"({"type":"snmp_role_user_req","short":true,"length":3})"},
    {"three_byte_lock_req", false, req, 1830, 3, three_bytes(), "snmpd_conf_lock_req{short=3}",
     R"({"type":"snmpd_conf_lock_req","short":true,"length":3})"},
    {"three_byte_trap_reply", true, req, 4858, 1, three_bytes(), "snmpd_req_reply{short=3}",
     R"({"type":"snmpd_req_reply","short":true,"length":3})"},
    {"short_feature_req", false, send, 4852, 3, cut(feature_req("demo", 1), 100), "snmp_feature_req{short=100}",
     R"({"type":"snmp_feature_req","short":true,"length":100})"},
    {"short_sap_map", false, req, 4858, 3, cut(sap_map_req(), 76),
     R"(snmpd_req{subcommand=4 feature="ospf" tag="area-0" short=76})",
     R"({"type":"snmpd_req","subcommand":4,"feature":"ospf","tag":"area-0","short":true,"length":76})"},
    {"short_role_user", false, req, 4851, 3, cut(role_req("bobby"), 10),
     R"(snmp_role_user_req{rec_type=1 name_len=5 user_name="bo" short=10})",
     R"({"type":"snmp_role_user_req","rec_type":1,"name_len":5,"user_name":"bo","short":true,"length":10})"},
    {"short_passwd_req", false, req, 1811, 3, cut(passwd_req(), 120),
     R"(snmp_user_passwd_req{user_name="alice" passwd1=*** short=120})",
     R"({"type":"snmp_user_passwd_req","user_name":"alice","passwd1":"***","short":true,"length":120})"},
    {"short_trap_reply", true, req, 4858, 1, cut(trap_req(5), 700),
     R"(snmpd_req_reply{subcommand=29 trap_group="link" trap_name="linkDown" short=700})",
     R"({"type":"snmpd_req_reply","subcommand":29,"trap_group":"link","trap_name":"linkDown","short":true,"length":700})"},
    {"tiny_trap_reply", true, req, 4858, 1, zeros(4), "snmpd_req_reply{subcommand=0 short=4}",
     R"({"type":"snmpd_req_reply","subcommand":0,"short":true,"length":4})"},
    {"short_sys_info_reply", true, req, 1812, 1, cut(sys_info(2), 3), "snmp_sys_info_reply{short=3}",
     R"({"type":"snmp_sys_info_reply","short":true,"length":3})"},
    {"short_counter_reply", true, recv, 3180, 0, cut(words({1, 2, 3, 4}), 10),
     "counter_cache_reply{value0=1 value1=2 short=10}",
     R"({"type":"counter_cache_reply","value0":1,"value1":2,"short":true,"length":10})"},
    {"short_async_reply", true, recv, 0, 0, zeros(11), "async_reply{short=11}",
     R"({"type":"async_reply","short":true,"length":11})"},
};

// By name: GoogleTest would otherwise print the case's bytes, padding
// included (uninitialised to memcheck).
using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it; a case prints as its label

// Adds no state; it only ties the parameter type to the tests.
class decode_test : public ::testing::TestWithParam<decode_case> {};

// Renders one record in either form and returns a copy, since the storage ends with the call.
std::string render(const dc::record& rec, bool json) {
    char storage[2048];
    dc::text_buffer out{};
    dc::init(out, storage, sizeof storage);
    if (json)
        dc::render_json(rec, out);
    else
        dc::render_text(rec, out);
    // A cut buffer is reported by itself, so that a truncated string is not mistaken for a
    // decoding error.
    EXPECT_FALSE(out.cut);
    return {out.data, out.length};
}

TEST_P(decode_test, fields_as_sent) {
    const decode_case& c = GetParam();
    // Lives until the end of the test, so a read past the record faults during rendering as well
    // as during decoding.
    const guarded_bytes guarded(c.payload);
    // A failed mapping stops the case here; otherwise the decoder would get a null pointer with a
    // non-zero length.
    ASSERT_EQ(guarded.data() == nullptr, c.payload.empty());
    dc::record rec{};
    if (c.reply)
        dc::decode_reply(c.fn, c.opcode, c.kind, guarded.data(), c.payload.size(), rec);
    else
        dc::decode_request(c.fn, c.opcode, c.kind, guarded.data(), c.payload.size(), rec);
    EXPECT_EQ(render(rec, false), c.text);
    EXPECT_EQ(render(rec, true), c.json);
    // The length is that of the whole payload even if only some fields, or none, were decoded: 5
    // for the unknown opcode, 76 for the cut SAP map.
    EXPECT_EQ(rec.length, c.payload.size());
}

INSTANTIATE_TEST_SUITE_P(records, decode_test, ::testing::ValuesIn(decode_cases), case_label{});

// Numbers without a name give a null pointer, not a placeholder text, so callers must check before
// printing. The unnamed values tried here lie next to or between named ones.
TEST(decode_names, opcodes_kinds_subcommands_statuses_functions) {
    EXPECT_STREQ(dc::opcode_name(1811), "SNMP_OPC_USER_PASSWD");
    EXPECT_STREQ(dc::opcode_name(4858), "SNMP_OPC_DAEMON_REQ");
    EXPECT_EQ(dc::opcode_name(4853), nullptr);
    EXPECT_STREQ(dc::kind_name(1), "SNMP_OP_GET");
    EXPECT_STREQ(dc::kind_name(4), "SNMP_OP_DELETE");
    EXPECT_EQ(dc::kind_name(2), nullptr);
    EXPECT_STREQ(dc::subcommand_name(29), "SNMPD_REQ_TRAP_STATUS");
    EXPECT_EQ(dc::subcommand_name(5), nullptr);
    EXPECT_STREQ(dc::status_name(0x40490009), "SNMP_STATUS_NOT_DELIVERED");
    EXPECT_STREQ(dc::status_name(0x00490001), "SNMP_STATUS_NO_MEMORY");
    EXPECT_STREQ(dc::status_name(-1), "SNMP_STATUS_FAILED");
    EXPECT_EQ(dc::status_name(0x40490003), nullptr);
    // The meaning of a result depends on the function that returned it: -1 has three different
    // names in these lines. For the token getter and the heart-beat the values tried have no name
    // at all.
    EXPECT_STREQ(dc::result_name(transport_fn::cmi_req_resp, -1), "NOT_DELIVERED");
    EXPECT_STREQ(dc::result_name(transport_fn::cmi_send_request, -1), "NOT_SENT");
    EXPECT_STREQ(dc::result_name(transport_fn::mts_send, 0), "SNMP_STATUS_SUCCESS");
    EXPECT_STREQ(dc::result_name(transport_fn::mts_recv, -1), "SNMP_STATUS_FAILED");
    EXPECT_EQ(dc::result_name(transport_fn::mts_rr_token_get, 3), nullptr);
    EXPECT_EQ(dc::result_name(transport_fn::sysmgr_heartbeat, 0), nullptr);
    EXPECT_STREQ(dc::transport_fn_name(transport_fn::sysmgr_heartbeat), "sysmgr_heartbeat");
    // 10 and 0 lie just outside the numbered functions, so a raw number cast to the enum must not
    // index past the names.
    EXPECT_EQ(dc::transport_fn_name(static_cast<transport_fn>(10)), nullptr);
    EXPECT_EQ(dc::transport_fn_name(static_cast<transport_fn>(0)), nullptr);
}

// The ranges depend on the function, the opcode and the payload size; the array is reused, so each
// check of r refers to the call just above it.
TEST(decode_secrets, password_fields_clipped_to_the_payload) {
    dc::byte_range r[4]{};
    ASSERT_EQ(dc::secret_ranges(transport_fn::cmi_req_resp, 1811, 4832, r, 4), 2u);
    EXPECT_EQ(r[0].offset, 32u);
    EXPECT_EQ(r[0].size, 81u);
    EXPECT_EQ(r[1].offset, 113u);
    EXPECT_EQ(r[1].size, 81u);
    // With 120 bytes the second range starts at 113 and is clipped to 120 - 113 = 7, so part of a
    // password still counts as secret.
    ASSERT_EQ(dc::secret_ranges(transport_fn::cmi_req_resp, 1811, 120, r, 4), 2u);
    EXPECT_EQ(r[1].size, 7u);
    // A payload of 32 bytes ends where the first password would begin, so no range is left.
    EXPECT_EQ(dc::secret_ranges(transport_fn::cmi_req_resp, 1811, 32, r, 4), 0u);
    // The last argument is the array's capacity; the return value is the number of ranges written,
    // not the number that exist.
    EXPECT_EQ(dc::secret_ranges(transport_fn::cmi_req_resp, 1811, 4832, r, 1), 1u);
    EXPECT_EQ(dc::secret_ranges(transport_fn::cmi_req_resp, 4852, 260, r, 4), 0u);
    EXPECT_EQ(dc::secret_ranges(transport_fn::mts_send, 1811, 4832, r, 4), 2u);
    EXPECT_EQ(dc::secret_ranges(transport_fn::mts_recv, 1811, 4832, r, 4), 2u);
    // The same opcode and size give ranges for the request, send and receive calls but none for
    // mts_drop.
    EXPECT_EQ(dc::secret_ranges(transport_fn::mts_drop, 1811, 4832, r, 4), 0u);
}

TEST(decode_render, escapes_and_numbers) {
    // Without a terminator: the length passed on alone ends the text.
    const unsigned char odd[] = {'a', '"', '\\', '\n', 0x01, 0xFF};
    char storage[128];
    dc::text_buffer out{};
    dc::init(out, storage, sizeof storage);
    dc::append_quoted_text(out, odd, sizeof odd);
    EXPECT_STREQ(out.data, R"("a\"\\\x0A\x01\xFF")");
    dc::init(out, storage, sizeof storage);
    dc::append_quoted_json(out, odd, sizeof odd);
    EXPECT_STREQ(out.data, R"("a\"\\\n\u0001\u00FF")");
    // Starting again empties the buffer; the appends that follow run on without it and build one
    // string.
    dc::init(out, storage, sizeof storage);
    // The extremes: INT32_MIN has no positive counterpart in 32 bits, and UINT64_MAX needs all 20
    // digits.
    dc::append_signed(out, INT32_MIN);
    dc::append(out, " ");
    dc::append_unsigned(out, UINT64_MAX);
    dc::append(out, " ");
    dc::append_hex32(out, 0x40490062);
    EXPECT_STREQ(out.data, "-2147483648 18446744073709551615 0x40490062");
}

// Of the 16 bytes one is the terminator and three are the dots, which leaves 12 for text: the
// digits 0 to 9, then "ab".
TEST(decode_render, a_full_buffer_is_cut_and_marked) {
    char storage[16];
    dc::text_buffer out{};
    dc::init(out, storage, sizeof storage);
    dc::append(out, "0123456789abcdefghij");
    EXPECT_TRUE(out.cut);
    EXPECT_STREQ(out.data, "0123456789ab...");
    // Once cut, the buffer takes nothing more, so the dots stay at the end and later text cannot
    // follow a gap.
    dc::append(out, "more");
    EXPECT_STREQ(out.data, "0123456789ab...");
}

// The first 64 of the 100 bytes appear as 128 hex digits followed by dots. These dots come from
// the field's own limit, not from a full buffer: render still expects the buffer not to be cut.
TEST(decode_render, long_raw_fields_are_shown_in_part) {
    const bytes big(100, 0xAB);
    dc::record rec{};
    dc::decode_reply(transport_fn::mts_recv, 1823, 0, big.data(), big.size(), rec);
    std::string hex;
    for (int i = 0; i < 64; ++i) hex += "AB";
    EXPECT_EQ(render(rec, false), "change_time_reply{change_time=" + hex + "...}");
}

}  // namespace
}  // namespace snmpd_test
