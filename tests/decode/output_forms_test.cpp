// The host tools' output forms: the one JSON string escaper, the key=value
// pieces of a call line, and the bounded JSON line (every line valid JSON
// ending in a newline, whatever its members and its buffer).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "json_checker.hpp"
#include "json_line.hpp"
#include "json_string.hpp"
#include "key_value.hpp"
#include "transport_fixture.hpp"

namespace snmpd_test {
namespace {

namespace dc = snmpd::decode;

// ---- The escaper ------------------------------------------------------------

TEST(json_escaper, each_byte_class) {
    struct row {
        // Unsigned, so that 0x80 and 0xFF stay 128 and 255 in the table and in the failure
        // message.
        unsigned char byte;
        const char* escaped;
    };
    const row rows[] = {
        {'a', "a"},        {' ', " "},        {'~', "~"},        {'"', "\\\""},     {'\\', "\\\\"},
        {'\n', "\\n"},     {'\r', "\\r"},     {'\t', "\\t"},     {0x00, "\\u0000"}, {0x1B, "\\u001B"},
        {0x07, "\\u0007"}, {0x7F, "\\u007F"}, {0x80, "\\u0080"}, {0xFF, "\\u00FF"},
    };
    for (const row& r : rows) {
        char esc[dc::JSON_ESCAPE_MAX];
        const std::size_t n = dc::json_escape(r.byte, esc);
        // Built from the returned length, so no terminator is expected in esc.
        EXPECT_EQ(std::string(esc, n), r.escaped) << "byte " << int{r.byte};
    }
}

TEST(json_escaper, std_string_and_text_buffer_agree_on_every_byte) {
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string quoted;
    dc::append_json_string(quoted, all);
    // The computed length has to include the two surrounding quotes, since quoted holds them.
    EXPECT_EQ(quoted.size(), dc::json_string_length(all));
    EXPECT_TRUE(json_checker(quoted).whole_value()) << quoted;

    // With at most six characters for a byte, 256 bytes need no more than 1536 plus two quotes, so
    // nothing is cut and the two writers can be compared in full.
    std::vector<char> storage(4096);
    dc::text_buffer out{};
    dc::init(out, storage.data(), storage.size());
    // The size is passed because the text starts with a zero byte, which would end a C string at
    // once.
    dc::append_quoted_json(out, reinterpret_cast<const unsigned char*>(all.data()), all.size());
    EXPECT_EQ(std::string(out.data, out.length), quoted);
}

// ---- key=value --------------------------------------------------------------

TEST(key_value, pieces_of_a_call_line) {
    using dc::transport_fn;
    struct row {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture. Each writes one
        // piece, whose expected text starts with the space that parts it from the piece before.
        void (*write)(dc::text_buffer&);
        const char* text;
    };
    const row rows[] = {
        {"number", [](dc::text_buffer& o) { dc::kv_number(o, "pid", -42); }, " pid=-42"},
        {"named", [](dc::text_buffer& o) { dc::kv_named(o, "kind", 3, "SNMP_OP_SET"); }, " kind=SNMP_OP_SET(3)"},
        {"unnamed", [](dc::text_buffer& o) { dc::kv_named(o, "kind", 2, nullptr); }, " kind=2"},
        {"hex", [](dc::text_buffer& o) { dc::kv_hex(o, "node", 0xFE000000u); }, " node=0xFE000000"},
        {"string", [](dc::text_buffer& o) { dc::kv_string(o, "str1", "a\"\x1b", 3); }, R"( str1="a\"\x1B")"},
        {"null string", [](dc::text_buffer& o) { dc::kv_string(o, "str2", nullptr, 0); }, " str2=null"},
        {"word", [](dc::text_buffer& o) { dc::kv_word(o, "reply", "none"); }, " reply=none"},
        {"status", [](dc::text_buffer& o) { dc::kv_result(o, transport_fn::mts_recv, 0); },
         " result=0(SNMP_STATUS_SUCCESS)"},
        {"not delivered", [](dc::text_buffer& o) { dc::kv_result(o, transport_fn::cmi_req_resp, -1); },
         " result=-1(NOT_DELIVERED)"},
        {"daemon's own code",
         [](dc::text_buffer& o) { dc::kv_result(o, transport_fn::cmi_req_resp, 0x5D000001); },
         " result=1560281089(0x5D000001)"},
        {"negative code", [](dc::text_buffer& o) { dc::kv_result(o, transport_fn::mts_send, -0x10000); },
         " result=-65536(0xFFFF0000)"},
        {"small unnamed", [](dc::text_buffer& o) { dc::kv_result(o, transport_fn::mts_rr_token_get, 7); },
         " result=7"},
    };
    for (const row& r : rows) {
        char storage[128];
        dc::text_buffer out{};
        dc::init(out, storage, sizeof storage);
        r.write(out);
        EXPECT_EQ(std::string(out.data, out.length), r.text) << r.name;
    }
}

// ---- The bounded JSON line --------------------------------------------------

std::string finished(dc::json_line& line) {
    // Finishing writes the closing brace, the truncated mark if something was left out, and the
    // newline, so it has to come before the text is read.
    const std::size_t n = dc::finish(line);
    return {line.data, n};
}

TEST(json_line, members_that_fit_make_a_plain_object) {
    char storage[256];
    dc::json_line line{};
    dc::begin(line, storage, sizeof storage);
    // The largest 64-bit value, 2^64 - 1, must come out with all its digits.
    dc::member_unsigned(line, "ts", 18446744073709551615u);
    dc::member_signed(line, "result", -1);
    dc::member_bool(line, "slot", true);
    dc::member_null(line, "reply");
    dc::member_text(line, "name", "a\"b");
    // A null pointer gives a JSON null, not an empty string.
    dc::member_string(line, "none", nullptr, 0);
    dc::open_object(line, "record");
    dc::close_object(line);
    EXPECT_EQ(finished(line),
              "{\"ts\":18446744073709551615,\"result\":-1,\"slot\":true,\"reply\":null,\"name\":\"a\\\"b\","
              "\"none\":null,\"record\":{}}\n");
    EXPECT_FALSE(line.truncated);
}

TEST(json_line, a_member_that_does_not_fit_is_left_out_whole_and_marked) {
    char storage[96];
    dc::json_line line{};
    dc::begin(line, storage, sizeof storage);
    dc::member_unsigned(line, "pid", 7);
    dc::open_object(line, "record");
    // The escaped text alone is longer than the 96-byte buffer, so the member goes as a whole, its
    // key and comma included. The smaller sap after it is still written, which shows that one
    // dropped member does not end the object.
    dc::member_string(line, "str1", std::string(40, '\x01').c_str(), 40);  // 240 escaped
    dc::member_unsigned(line, "sap", 28);
    dc::close_object(line);
    dc::member_unsigned(line, "elapsed_us", 3);
    EXPECT_EQ(finished(line), "{\"pid\":7,\"record\":{\"sap\":28},\"elapsed_us\":3,\"truncated\":true}\n");
}

TEST(json_line, an_object_that_cannot_open_is_left_out_with_its_members) {
    char storage[80];
    dc::json_line line{};
    dc::begin(line, storage, sizeof storage);
    dc::member_text(line, "call", "cmi_req_resp");
    dc::member_text(line, "pad", "0123456789");
    // The line holds 41 characters so far and this opening would add 35. That makes 76 of 80, too
    // few left for the truncated mark, the brace and the newline, which take 19.
    dc::open_object(line, "a_rather_long_key_for_a_record");
    dc::member_unsigned(line, "x", 1);
    // Still needed to pair with the failed open. It must not close the outer object, or n below
    // would land outside it.
    dc::close_object(line);
    dc::member_unsigned(line, "n", 1);
    EXPECT_EQ(finished(line), "{\"call\":\"cmi_req_resp\",\"pad\":\"0123456789\",\"n\":1,\"truncated\":true}\n");
}

TEST(json_line, held_bytes_keep_a_later_member) {
    for (const bool held : {false, true}) {
        char storage[100];
        dc::json_line line{};
        dc::begin(line, storage, sizeof storage);
        // Without the hold, a and b take 64 characters; elapsed_us needs 24 more and the truncated
        // ending 19, which makes 107 of 100, so it is dropped. With 20 held, b no longer fits (64
        // + 19 + 20 = 103), and the line has room for elapsed_us after a.
        if (held) dc::hold(line, 20);
        dc::member_text(line, "a", "0123456789012345678901234567890123456789");
        dc::member_text(line, "b", "0123456789");
        // Gives the held bytes back just before the member they were kept for; otherwise they
        // would count against it too.
        dc::hold(line, 0);
        dc::member_unsigned(line, "elapsed_us", 4294967295u);
        const std::string s = finished(line);
        EXPECT_EQ(s.find("\"elapsed_us\":4294967295") != std::string::npos, held) << s;
        EXPECT_TRUE(line.truncated) << s;
    }
}

TEST(json_line, nesting_deeper_than_its_bound_is_left_out) {
    char storage[256];
    dc::json_line line{};
    dc::begin(line, storage, sizeof storage);
    // The expected text spells out the nesting that fits, so a change of the bound needs a change
    // there as well.
    for (std::size_t i = 0; i < dc::JSON_LINE_MAX_DEPTH + 2; ++i) dc::open_object(line, "o");
    dc::member_unsigned(line, "x", 1);
    // As many closes as opens, including those for objects that were never written; "after" must
    // end up in the outermost object.
    for (std::size_t i = 0; i < dc::JSON_LINE_MAX_DEPTH + 2; ++i) dc::close_object(line);
    dc::member_unsigned(line, "after", 2);
    EXPECT_EQ(finished(line), "{\"o\":{\"o\":{\"o\":{}}},\"after\":2,\"truncated\":true}\n");
}

TEST(json_line, a_record_as_members) {
    bytes b = zeros(260);
    put_text(b, 0, "demo\x07");
    dc::record rec{};
    dc::decode_request(dc::transport_fn::cmi_req_resp, 4852, 3, b.data(), b.size(), rec);
    dc::record none{};
    // No payload leaves the record without a decoded type, and member_record then writes null in
    // place of an object.
    dc::decode_request(dc::transport_fn::mts_send, 3180, 0, nullptr, 0, none);
    char storage[256];
    dc::json_line line{};
    dc::begin(line, storage, sizeof storage);
    dc::member_record(line, "record", rec);
    dc::member_record(line, "reply", none);
    EXPECT_EQ(
        finished(line),
        "{\"record\":{\"type\":\"snmp_feature_req\",\"name\":\"demo\\u0007\",\"force\":0},\"reply\":null}\n");
}

// Every buffer size, every member of a line the tracer writes: valid JSON,
// one newline at the end, within the buffer.
TEST(json_line, valid_and_newline_ended_at_every_capacity) {
    // Each of these bytes becomes six characters, so str1 needs 1536 and str2 600. Small
    // capacities drop both and the largest holds both, so the loop passes through full and
    // shortened lines.
    const std::string escaped(256, '\x1b');
    for (std::size_t capacity = dc::JSON_LINE_MIN_CAPACITY; capacity <= 4096; capacity += 7) {
        std::vector<char> storage(capacity);
        dc::json_line line{};
        dc::begin(line, storage.data(), capacity);
        dc::member_unsigned(line, "ts_us", 1712171301);
        // The member to be saved, elapsed_us with the value 12, takes 16 characters with its
        // comma, so 24 is enough at any capacity in the loop.
        dc::hold(line, 24);
        dc::open_object(line, "record");
        dc::member_text(line, "type", "snmpd_req");
        dc::member_string(line, "str1", escaped.data(), escaped.size());
        dc::open_object(line, "inner");
        dc::member_string(line, "str2", escaped.data(), 100);
        dc::close_object(line);
        dc::member_unsigned(line, "sap", 28);
        dc::close_object(line);
        dc::hold(line, 0);
        dc::member_unsigned(line, "elapsed_us", 12);
        const std::string s = finished(line);
        // Strictly less, so at least one byte of the buffer stays beyond the text.
        ASSERT_LT(s.size(), capacity);
        ASSERT_EQ(s.back(), '\n') << capacity;
        ASSERT_EQ(s.find('\n'), s.size() - 1) << capacity;
        // The checker accepts one value and nothing after it, so the newline has to come off
        // first.
        const std::string object = s.substr(0, s.size() - 1);
        ASSERT_TRUE(json_checker(object).whole_value()) << capacity << ": " << object;
        ASSERT_NE(object.find("\"elapsed_us\":12"), std::string::npos) << capacity << ": " << object;
        // The flag and the text must agree in both directions: a marked line was cut, and an
        // unmarked one is complete.
        ASSERT_EQ(line.truncated, object.find("\"truncated\":true}") != std::string::npos) << object;
    }
}

TEST(json_line, a_buffer_below_the_minimum_gives_an_empty_line) {
    char storage[dc::JSON_LINE_MIN_CAPACITY - 1];
    dc::json_line line{};
    dc::begin(line, storage, sizeof storage);
    // Adding members to a line that could not begin must do no harm, and finish then reports zero
    // bytes, without even a newline.
    dc::member_unsigned(line, "x", 1);
    EXPECT_EQ(dc::finish(line), 0u);
}

}  // namespace
}  // namespace snmpd_test
