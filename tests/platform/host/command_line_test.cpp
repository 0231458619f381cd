// The host programs' one number rule and their closest-name hint: what
// every program's command line and the daemon's control commands accept.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "case_table.hpp"
#include "command_line.hpp"

namespace {

using snmpd::host::closest_name;
using snmpd::host::parse_number;
using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it

constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

struct number_case {
    const char* label;
    std::string_view text;
    // Both bounds are inclusive: the int64_min and int64_max rows pass a value equal to its own
    // bound and expect it back.
    std::int64_t low;
    std::int64_t high;
    // nullopt means the text is refused, whether it is malformed, out of range or too large to
    // hold.
    std::optional<std::int64_t> value;
};

class number_rule : public ::testing::TestWithParam<number_case> {};

TEST_P(number_rule, reads_or_refuses) {
    const number_case& c = GetParam();
    EXPECT_EQ(parse_number(c.text, c.low, c.high), c.value);
}

// The prefix alone picks the base: 0x7530 is 28672 + 1280 + 48 = 30000, while 010 is ten and not
// octal eight. The whole text must be the number, so a blank, a plus sign or a trailing byte
// refuses it. The last rows guard the edges of 64 bits: the magnitude of int64_min does not fit a
// positive int64, and 0x10000000000000000 is 2^64, which would wrap to 0 and pass the range check
// if overflow went unnoticed.
INSTANTIATE_TEST_SUITE_P(
    texts, number_rule,
    ::testing::Values(number_case{"decimal", "30000", 0, 100000, 30000},
                      number_case{"hex", "0x7530", 0, 100000, 30000},
                      number_case{"hex_upper", "0X7FFF", 0, 100000, 0x7fff}, number_case{"zero", "0", 0, 1, 0},
                      number_case{"leading_zero_is_decimal", "010", 0, 100, 10},
                      number_case{"negative_where_allowed", "-4", -10, 10, -4},
                      number_case{"negative_hex", "-0x10", -100, 100, -16},
                      number_case{"negative_refused_when_low_is_0", "-1", 0, 10, std::nullopt},
                      number_case{"plus_sign", "+5", 0, 10, std::nullopt},
                      number_case{"leading_space", " 5", 0, 10, std::nullopt},
                      number_case{"trailing_space", "5 ", 0, 10, std::nullopt},
                      number_case{"trailing_byte", "5x", 0, 10, std::nullopt},
                      number_case{"empty", "", 0, 10, std::nullopt},
                      number_case{"lone_minus", "-", -10, 10, std::nullopt},
                      number_case{"bare_prefix", "0x", 0, 10, std::nullopt},
                      number_case{"hex_digit_in_decimal", "1f", 0, 100, std::nullopt},
                      number_case{"above_range", "11", 0, 10, std::nullopt},
                      number_case{"below_range", "-11", -10, 10, std::nullopt},
                      number_case{"int64_max", "9223372036854775807", 0, int64_max, int64_max},
                      number_case{"int64_min", "-9223372036854775808", int64_min, 0, int64_min},
                      number_case{"past_int64_max", "9223372036854775808", 0, int64_max, std::nullopt},
                      number_case{"overflow_hex", "0x10000000000000000", 0, int64_max, std::nullopt}),
    snmpd_test::case_label{});

TEST(closest_name, a_typo_finds_its_name_and_a_stranger_none) {
    constexpr std::array<std::string_view, 4> knobs{"stall", "delay_ms", "resize_next_reply", "drop_next"};
    EXPECT_EQ(closest_name("stal", knobs), "stall");
    EXPECT_EQ(closest_name("delya_ms", knobs), "delay_ms");  // a swap counts one
    EXPECT_EQ(closest_name("stall", knobs), "stall");
    // An empty result means no suggestion. Without a cutoff on the distance some knob would always
    // be the nearest, even for unrelated or empty input.
    EXPECT_EQ(closest_name("frobnicate", knobs), "");
    EXPECT_EQ(closest_name("", knobs), "");
    EXPECT_EQ(closest_name("x", std::span<const std::string_view>{}), "");
}

TEST(wrap_text, words_wrap_at_the_width_under_their_column) {
    struct wrap_case {
        const char* label;
        const char* text;
        // first_column is where the caller's cursor already stands: it uses up width on the first
        // line but is not written to the result. indent is written as blanks before each later
        // line.
        std::size_t first_column, indent, width;
        const char* laid_out;
    };
    // In the second row aaaa ends at column 8 and a blank plus bbbb would reach 13, past 12, so
    // bbbb moves down; cccc does the same. A line may fill the width exactly, as 3 + 1 + 3 = 7
    // does. A word longer than the width is kept whole on its own line, and even empty text yields
    // one newline.
    const wrap_case cases[] = {
        {"fits", "one two", 0, 2, 20, "one two\n"},
        {"wraps_under_the_indent", "aaaa bbbb cccc", 4, 4, 12, "aaaa\n    bbbb\n    cccc\n"},
        {"exactly_at_the_width", "aaa bbb", 0, 0, 7, "aaa bbb\n"},
        {"a_long_word_alone", "x averyveryverylongword y", 0, 2, 10, "x\n  averyveryverylongword\n  y\n"},
        {"blanks_collapse", "  a   b  ", 0, 0, 20, "a b\n"},
        {"empty", "", 0, 0, 20, "\n"},
    };
    for (const wrap_case& c : cases)
        EXPECT_EQ(snmpd::host::wrap_text(c.text, c.first_column, c.indent, c.width), c.laid_out) << c.label;
}

}  // namespace
