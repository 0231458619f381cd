/*
 * Strict number parsing, near-miss name lookup, and the printing of errors, help and versions for
 * command lines. The functions share no state: each works from its arguments, and a failure comes
 * back as nullopt, an empty view or an exit status, not as an exception of their own. An unknown
 * word goes through the name search, which scores each candidate by edit distance, and the winner,
 * if any, is added to the error line.
 */
#include "command_line.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "snmpd_client.h"

namespace snmpd::host {

namespace {

// Gives -1 for a character that is no digit in `base`; letters count only when the base is 16.
constexpr int digit_value(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Edit distance with neighbour swaps (optimal string alignment), over
// names short enough for a fixed row; longer ones never count as close.
constexpr std::size_t max_compared = 64;

// Neither argument may be longer than max_compared, since the rows are indexed up to b.size()
// unchecked; closest_name filters both. `row` holds the distances for the first i - 1 letters of
// `a`, `before` those for i - 2, and `next` is being filled.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::array<std::size_t, max_compared + 1> before{};
    std::array<std::size_t, max_compared + 1> row{};
    std::array<std::size_t, max_compared + 1> next{};
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        next[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            // In order: drop a letter of `a`, insert one of `b`, or keep or replace the letter.
            std::size_t best = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + cost});
            // A swap reaches back two rows: for "teh" and "the" at i = j = 3 it takes before[1],
            // which is 0, plus 1, where two replacements would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                best = std::min(best, before[j - 2] + 1);
            next[j] = best;
        }
        // `before` has to take the old row first, or the swap case would look back one row instead
        // of two.
        before = row;
        row = next;
    }
    return row[b.size()];
}

}  // namespace

std::optional<std::int64_t> parse_number(std::string_view text, std::int64_t low, std::int64_t high) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) {
        // Even "-0" is refused when `low` is not negative.
        if (low >= 0) return std::nullopt;
        text.remove_prefix(1);
    }
    int base = 10;
    // A bare "0x" keeps base 10 and then fails on the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a magnitude up to 2^63, so that INT64_MIN is readable.
    constexpr std::uint64_t magnitude_max = std::uint64_t{1} << 63U;
    std::uint64_t magnitude = 0;
    for (const char c : text) {
        const int d = digit_value(c, base);
        if (d < 0) return std::nullopt;
        const auto ubase = static_cast<std::uint64_t>(base);
        // Tests before multiplying, so the product cannot wrap. In decimal, after
        // 922337203685477580 a digit 8 still passes and gives 2^63, while a 9 is refused.
        if (magnitude > (magnitude_max - static_cast<std::uint64_t>(d)) / ubase) return std::nullopt;
        magnitude = magnitude * ubase + static_cast<std::uint64_t>(d);
    }
    std::int64_t value = 0;
    if (negative) {
        // 2^63 has no positive int64_t to negate, so the minimum is named directly.
        value = magnitude == magnitude_max ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(magnitude);
    } else {
        if (magnitude == magnitude_max) return std::nullopt;
        value = static_cast<std::int64_t>(magnitude);
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

std::string_view closest_name(std::string_view word, std::span<const std::string_view> names) {
    if (word.empty() || word.size() > max_compared) return {};
    // A word of 4 letters may differ by 1 edit, one of 9 letters by 3.
    const std::size_t allowed = std::max<std::size_t>(1, word.size() / 3);
    std::string_view best;
    std::size_t best_distance = allowed + 1;
    for (const std::string_view name : names) {
        if (name.size() > max_compared) continue;
        const std::size_t d = edit_distance(word, name);
        // Strictly less, so the earliest name in the list wins a tie. The result views the
        // caller's name, not a copy.
        if (d < best_distance) {
            best = name;
            best_distance = d;
        }
    }
    return best_distance <= allowed ? best : std::string_view{};
}

// The lengths are passed as precisions because a string_view need not end in a null byte.
int usage_error(std::string_view program, std::string_view message) {
    (void)std::fprintf(stderr, "%.*s: %.*s\nTry '%.*s --help' for more information.\n",
                       static_cast<int>(program.size()), program.data(), static_cast<int>(message.size()),
                       message.data(), static_cast<int>(program.size()), program.data());
    return exit_usage;
}

int unknown_name_error(std::string_view program, std::string_view kind, std::string_view word,
                       std::span<const std::string_view> names) {
    const std::string_view near = closest_name(word, names);
    (void)std::fprintf(stderr, "%.*s: unknown %.*s \"%.*s\"", static_cast<int>(program.size()), program.data(),
                       static_cast<int>(kind.size()), kind.data(), static_cast<int>(word.size()), word.data());
    if (!near.empty())
        (void)std::fprintf(stderr, "; did you mean \"%.*s\"?", static_cast<int>(near.size()), near.data());
    (void)std::fprintf(stderr, "\nTry '%.*s --help' for more information.\n", static_cast<int>(program.size()),
                       program.data());
    return exit_usage;
}

// Only spaces separate words, and runs of them collapse to one; a newline inside `text` would be
// copied without resetting the column count.
std::string wrap_text(std::string_view text, std::size_t first_column, std::size_t indent, std::size_t width) {
    std::string out;
    std::size_t column = first_column;
    bool line_empty = true;
    while (!text.empty()) {
        const std::size_t start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        // The last word has no space after it: find gives npos, which is clamped to the remaining
        // size.
        const std::size_t end = std::min(text.find(' '), text.size());
        const std::string_view word = text.substr(0, end);
        text.remove_prefix(end);
        // The 1 is the joining space, and a line may fill `width` exactly: at column 10 with width
        // 19, an 8-letter word stays. The first word on a line is never moved, however long it is.
        if (!line_empty && column + 1 + word.size() > width) {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
            line_empty = true;
        }
        if (!line_empty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        line_empty = false;
    }
    out += '\n';
    return out;
}

int print_version(std::string_view program) {
    std::printf("%.*s (snmpd-client) %d.%d.%d\n", static_cast<int>(program.size()), program.data(),
                SNMPD_CLIENT_VERSION_MAJOR, SNMPD_CLIENT_VERSION_MINOR, SNMPD_CLIENT_VERSION_PATCH);
    return exit_ok;
}

}  // namespace snmpd::host
