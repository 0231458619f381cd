// The strict JSON reader of the scenarios: what it takes, what it keeps of
// strings and numbers, and the texts it refuses with the path and why.
#include <gtest/gtest.h>

#include <string>

#include "sim_json.hpp"

namespace {

using sim_core::json_value;
using sim_core::parse_json;

TEST(sim_json, reads_every_kind_of_value_in_order) {
    std::string error;
    const auto v =
        parse_json(R"( {"a": [1, -2, 0.5, 1e3], "b": {"c": true, "d": false, "e": null}, "f": ""} )", &error);
    ASSERT_TRUE(v.has_value()) << error;
    ASSERT_EQ(v->kind, json_value::type::object);
    ASSERT_EQ(v->members.size(), 3u);
    EXPECT_EQ(v->members[0].first, "a");
    const json_value& a = *v->member("a");
    ASSERT_EQ(a.items.size(), 4u);
    EXPECT_EQ(a.items[1].integer(-10, 10), -2);
    EXPECT_EQ(a.items[2].integer(-10, 10), std::nullopt) << "a fraction is no integer";
    EXPECT_EQ(a.items[3].integer(0, 10000), std::nullopt) << "nor is an exponent";
    EXPECT_EQ(a.items[0].integer(2, 10), std::nullopt) << "out of the range";
    EXPECT_TRUE(v->member("b")->member("c")->truth);
    EXPECT_EQ(v->member("b")->member("e")->kind, json_value::type::null);
    EXPECT_EQ(v->member("f")->kind, json_value::type::string);
    EXPECT_EQ(v->member("nothing"), nullptr);
}

TEST(sim_json, strings_are_bytes) {
    struct string_case {
        const char* json;
        std::string bytes;
    };
    const string_case cases[] = {
        {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
        {R"("\u0001\u007F\u00ff\u00FF")",
         std::string("\x01\x7F\xFF\xFF", 4)},  // as the state writer writes bytes
        {R"("\u0000")", std::string(1, '\0')},
        {R"("\u20AC")", "\xE2\x82\xAC"},            // above 0xFF: UTF-8
        {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},  // a surrogate pair: one code point
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},         // raw UTF-8 kept
        // The lowest code point of each lead byte's range, raw.
        {"\"\xC2\x80\"", "\xC2\x80"},                  // U+0080
        {"\"\xE0\xA0\x80\"", "\xE0\xA0\x80"},          // U+0800
        {"\"\xF0\x90\x80\x80\"", "\xF0\x90\x80\x80"},  // U+10000
        {"\"\xF4\x8F\xBF\xBF\"", "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the last
    };
    for (const string_case& c : cases) {
        std::string error;
        const auto v = parse_json(c.json, &error);
        ASSERT_TRUE(v.has_value()) << c.json << ": " << error;
        EXPECT_EQ(v->text, c.bytes) << c.json;
    }
}

TEST(sim_json, refuses_what_is_not_strict_json_with_where_and_why) {
    struct bad_case {
        std::string json;
        const char* error;
    };
    const bad_case cases[] = {
        {"", "$: the text ends where a value belongs (line 1, column 1)"},
        {"{} {}", "$: text after the document (line 1, column 4)"},
        {"{\"a\":1,}", "$: expected a member name in quotes (line 1, column 8)"},
        {"[1,]", "$[1]: not a JSON value (line 1, column 4)"},
        {"[1 2]", "$: expected ',' or ']' (line 1, column 4)"},
        {"{\"a\":1,\n\"a\":2}", "$.a: the member is given twice (line 2, column 4)"},
        {"{\"a\" 1}", "$.a: expected ':' after the member name (line 1, column 6)"},
        {"{\"x y\":[tru]}", "$[\"x y\"][0]: not a JSON value (line 1, column 9)"},
        {"[01]", "$: expected ',' or ']' (line 1, column 3)"},
        {"[-]", "$[0]: not a JSON value (line 1, column 2)"},
        {"[1.]", "$[0]: a fraction needs digits (line 1, column 4)"},
        {"[1e]", "$[0]: an exponent needs digits (line 1, column 4)"},
        {"[+1]", "$[0]: not a JSON value (line 1, column 2)"},
        {"[\"a", "$[0]: a string without its closing quote (line 1, column 4)"},
        {"[\"a\tb\"]", "$[0]: a control character in a string (write it as \\u00XX) (line 1, column 4)"},
        {R"(["\x41"])", "$[0]: an unknown escape in a string (line 1, column 4)"},
        {R"(["\u12"])", "$[0]: \\u needs four hex digits (line 1, column 5)"},
        {R"(["\uDE00"])", "$[0]: a lone low surrogate (line 1, column 9)"},
        {R"(["\uD83Dx"])", "$[0]: a high surrogate without its low one (line 1, column 9)"},
        {"[\"\xC3\"]", "$[0]: a string that is not valid UTF-8 (line 1, column 3)"},
        {"[\"\xC0\xAF\"]", "$[0]: a string that is not valid UTF-8 (line 1, column 3)"},      // overlong
        {"[\"\xED\xA0\x80\"]", "$[0]: a string that is not valid UTF-8 (line 1, column 3)"},  // a surrogate
        {"[\"\xE0\x9F\xBF\"]", "$[0]: a string that is not valid UTF-8 (line 1, column 3)"},  // overlong U+07FF
        {"[\"\xF0\x8F\xBF\xBF\"]", "$[0]: a string that is not valid UTF-8 (line 1, column 3)"},  // overlong
        {"[\"\xF4\x90\x80\x80\"]",
         "$[0]: a string that is not valid UTF-8 (line 1, column 3)"},  // above U+10FFFF
        {"/* c */ {}", "$: not a JSON value (line 1, column 1)"},
        {"[NaN]", "$[0]: not a JSON value (line 1, column 2)"},
        {std::string(65, '[') + std::string(65, ']'),
         "$[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]"
         "[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]"
         "[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]"
         "[0][0][0][0]: nested too deep (line 1, column 65)"},
    };
    for (const bad_case& c : cases) {
        std::string error;
        EXPECT_FALSE(parse_json(c.json, &error).has_value()) << c.json;
        EXPECT_EQ(error, c.error) << c.json;
    }
}

}  // namespace
