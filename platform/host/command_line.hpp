// What every host program's command line shares: one rule for numbers,
// the closest known name for a word that is not one, and the GNU forms of
// a usage error and of --version. The daemon, snmpd-simctl, snmpd-trace and
// snmpd-replay use these, so that `0x7530` or ` 5` means the same to all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#pragma GCC visibility push(hidden)

namespace snmpd::host {

// Exit statuses shared by the host programs (diff's: 0 same or done, 1 a
// difference or a refusal by the peer, 2 trouble, a usage error among it).
inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;

// The one number rule: decimal digits, or 0x/0X and hex digits, a leading
// '-' only where `low` is negative; nothing else (no space, no '+', no
// octal, no trailing byte), and the value within [low, high]. nullopt when
// the text breaks the rule or the value is out of range.
std::optional<std::int64_t> parse_number(std::string_view text, std::int64_t low, std::int64_t high);

// The known name closest to `word` (edit distance, a swap of neighbours
// counting one), when it is close enough to be a likely typo: at most a
// third of the word's length, and at least one. Empty when none is.
std::string_view closest_name(std::string_view word, std::span<const std::string_view> names);

// "PROGRAM: MESSAGE" and "Try 'PROGRAM --help' for more information." on
// standard error; returns exit_usage, for `return usage_error(...)`.
int usage_error(std::string_view program, std::string_view message);

// The same for an unknown name of some kind ("unknown knob \"stal\""), with
// "; did you mean \"stall\"?" when one of `names` is close.
int unknown_name_error(std::string_view program, std::string_view kind, std::string_view word,
                       std::span<const std::string_view> names);

// `text` laid out for --help: words wrapped at `width` columns, each line
// after the first starting with `indent` spaces (the first is the caller's,
// which has written `first_column` columns of its line already). Ends with
// a newline. A word longer than a line stands alone on its line.
std::string wrap_text(std::string_view text, std::size_t first_column, std::size_t indent,
                      std::size_t width = 79);

// "PROGRAM (snmpd-client) MAJOR.MINOR.PATCH" on standard output, the
// version of the public header; returns exit_ok. Contacts nothing.
int print_version(std::string_view program);

}  // namespace snmpd::host

#pragma GCC visibility pop
