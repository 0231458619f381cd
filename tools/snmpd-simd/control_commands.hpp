// The daemon's control commands, in one table: what the daemon dispatches
// (each row's handler is server::command_ID, control.cpp), the command
// list both programs print (snmpd-simd's refusal of an unknown command,
// snmpd-simctl --help), the words the daemon fuzzer speaks, and what
// snmpd-simctl checks before it connects. docs/host-daemon.md's command
// table and snmpd_sim.Control's methods are checked against it by the
// suite (tests/tools/snmpd-simctl/).
//
// Header only, without the server: snmpd-simctl includes it too.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"

namespace snmpd_simd {

// The longest `wait` a command may ask for, in ms.
inline constexpr std::int64_t MAX_WAIT_MS = 3600000;
// What `wait` waits when it names no --timeout, in ms.
inline constexpr std::int64_t DEFAULT_WAIT_MS = 5000;

// An option of a command: a flag, or one that takes a value (a number in
// [low, high], or any word when low > high).
struct command_option {
    const char* name;
    bool valued;
    std::int64_t low;
    std::int64_t high;
    const char* value_name;
};

inline constexpr std::int64_t ANY_WORD_LOW = 1;
inline constexpr std::int64_t ANY_WORD_HIGH = 0;

inline constexpr command_option CALLS_OPTIONS[] = {
    {"--json", false, 0, 0, ""},
    {"--since", true, 0, INT64_MAX, "N"},
    {"--clear", false, 0, 0, ""},
    {"--trace-events", false, 0, 0, ""},
};
inline constexpr command_option FAULTS_OPTIONS[] = {
    {"--add", false, 0, 0, ""},
};
inline constexpr command_option WAIT_OPTIONS[] = {
    {"--feature", true, ANY_WORD_LOW, ANY_WORD_HIGH, "NAME"},
    {"--since", true, 0, INT64_MAX, "N"},
    {"--timeout", true, 0, MAX_WAIT_MS, "MS"},
};

// X(id, words, positional arguments, synopsis of the arguments, what it does)
// `words` is the command's name, one or two words ("set trap").
// NOLINTBEGIN(cppcoreguidelines-macro-usage): the one list, expanded into
// the ids and rows below and into the daemon's handlers.
// clang-format off
#define SNMPD_SIMD_COMMANDS(X)                                                                                   \
    X(state, "state", 0, "", "the daemon's whole state as JSON (a scenario)")                                     \
    X(reset, "reset", 0, "", "a fresh daemon: state, knobs, held requests and history go (the limits stay)")      \
    X(load, "load", 1, "SCENARIO", "the state, knobs and fault rules of a scenario, checked whole")               \
    X(set_trap, "set trap", 3, "GROUP NAME STATUS", "add or change a trap's status")                             \
    X(set_counter_cache, "set counter_cache", 4, "A B C D", "the four counter-cache values")                      \
    X(set_change_time, "set change_time", 1, "HEX", "the change-time bytes, in hexadecimal")                     \
    X(faults, "faults", 1, "RULES [--add]",                                                                      \
      "the fault rules, in the grammar of MTS_SIM_FAULTS (--add: after those in force, their counts kept)")      \
    X(knob, "knob", 2, "NAME VALUE", "set a knob (below)")                                                       \
    X(replay, "replay", 0, "", "what diverged from the capture (snmpd-simd --replay)")                           \
    X(calls, "calls", 0, "[--json|--trace-events] [--since N] [--clear]",                                         \
      "the requests the daemon served (call history); --trace-events: as a timeline for Perfetto")       \
    X(wait, "wait", 1, "CALL [--feature NAME] [--since N] [--timeout MS]",                                       \
      "until a request for CALL (a function's name or an opcode) was served")
// clang-format on

enum class command_id : std::uint8_t {
#define SNMPD_SIMD_COMMAND_ID(id, words, args, synopsis, help) id,
    SNMPD_SIMD_COMMANDS(SNMPD_SIMD_COMMAND_ID)
#undef SNMPD_SIMD_COMMAND_ID
};

struct command_row {
    command_id id;
    const char* words;
    std::size_t arguments;  // positional, after the command's words
    const char* synopsis;
    const char* help;
    std::span<const command_option> options;
};

namespace detail {
constexpr std::span<const command_option> options_of(command_id id) {
    if (id == command_id::calls) return CALLS_OPTIONS;
    if (id == command_id::faults) return FAULTS_OPTIONS;
    if (id == command_id::wait) return WAIT_OPTIONS;
    return {};
}
}  // namespace detail

inline constexpr command_row COMMANDS[] = {
#define SNMPD_SIMD_COMMAND_ROW(id, words, args, synopsis, help) \
    {command_id::id, words, args, synopsis, help, detail::options_of(command_id::id)},
    SNMPD_SIMD_COMMANDS(SNMPD_SIMD_COMMAND_ROW)
#undef SNMPD_SIMD_COMMAND_ROW
};
// NOLINTEND(cppcoreguidelines-macro-usage)

// The command that the words name (its words taken), or null.
inline const command_row* find_command(std::span<const std::string> words) {
    for (const command_row& c : COMMANDS) {
        const std::string_view name = c.words;
        const std::size_t space = name.find(' ');
        if (space == std::string_view::npos) {
            if (!words.empty() && words[0] == name) return &c;
        } else if (words.size() >= 2 && words[0] == name.substr(0, space) && words[1] == name.substr(space + 1)) {
            return &c;
        }
    }
    return nullptr;
}

// How many of the words the command's name takes (1 or 2).
inline std::size_t name_words(const command_row& c) {
    return std::string_view(c.words).find(' ') == std::string_view::npos ? 1 : 2;
}

// Every command's name, and every first word ("set"), for closest_name.
inline std::vector<std::string_view> command_names() {
    std::vector<std::string_view> out;
    for (const command_row& c : COMMANDS) {
        const std::string_view name = c.words;
        out.push_back(name.substr(0, name.find(' ')));
        if (name.find(' ') != std::string_view::npos) out.push_back(name.substr(name.find(' ') + 1));
    }
    return out;
}

// The command's arguments and options, parsed.
struct parsed_command {
    const command_row* row = nullptr;
    std::vector<std::string> arguments;
    // The options given, each with its value ("" for a flag), in order.
    std::vector<std::pair<std::string, std::string>> options;

    [[nodiscard]] const std::string* option(std::string_view name) const {
        const std::string* found = nullptr;
        for (const auto& [n, v] : options)
            if (n == name) found = &v;  // the last one given counts
        return found;
    }
    [[nodiscard]] bool flag(std::string_view name) const { return option(name) != nullptr; }
    // An option's number, already checked against its range.
    [[nodiscard]] std::optional<std::int64_t> number(std::string_view name) const {
        const std::string* v = option(name);
        if (v == nullptr) return std::nullopt;
        const auto o =
            std::ranges::find_if(row->options, [name](const command_option& k) { return name == k.name; });
        if (o == row->options.end()) return std::nullopt;
        return snmpd::host::parse_number(*v, o->low, o->high);
    }
};

namespace detail {

// Why words were refused: one line, and the closest known name of a
// misspelt one (or empty).
struct refusal {
    std::string why;
    std::string near;
};

// "calls [--json] [--since N] [--clear]", as --help writes the command.
inline std::string usage_of(const command_row& c) {
    std::string out = c.words;
    if (*c.synopsis != '\0') {
        out += ' ';
        out += c.synopsis;
    }
    return out;
}

inline refusal unknown_command(std::span<const std::string> words) {
    const bool two_words = words.size() >= 2 && words[0] == "set";
    const std::string& word = two_words ? words[1] : words[0];
    std::string why = "unknown command \"";
    if (two_words) why += "set ";
    why += word;
    why += '"';
    const auto names = command_names();
    return {std::move(why), std::string(snmpd::host::closest_name(word, names))};
}

// The option at words[*at] (and its value, *at then past it) into p, or
// why not.
inline std::optional<refusal> take_option(std::span<const std::string> words, std::size_t* at,
                                          parsed_command& p) {
    const std::string& w = words[*at];
    const std::string name = p.row->words;
    const auto found =
        std::ranges::find_if(p.row->options, [&w](const command_option& k) { return w == k.name; });
    const command_option* o = found != p.row->options.end() ? &*found : nullptr;
    if (o == nullptr) {
        if (p.row->options.empty() || w.rfind("--", 0) != 0) {
            std::string why = name;
            why += ": one argument too many, \"";
            why += w;
            why += "\" (";
            why += usage_of(*p.row);
            why += ')';
            return refusal{std::move(why), ""};
        }
        std::vector<std::string_view> known(p.row->options.size());
        std::ranges::transform(p.row->options, known.begin(), [](const command_option& k) { return k.name; });
        std::string why = name;
        why += ": unknown option \"";
        why += w;
        why += '"';
        return refusal{std::move(why), std::string(snmpd::host::closest_name(w, known))};
    }
    if (!o->valued) {
        p.options.emplace_back(w, "");
        return std::nullopt;
    }
    std::string about = name;
    about += ' ';
    about += w;
    if (*at + 1 >= words.size()) return refusal{about + ": needs a value (" + o->value_name + ")", ""};
    const std::string& value = words[++*at];
    if (o->low <= o->high && !snmpd::host::parse_number(value, o->low, o->high)) {
        about += ": \"";
        about += value;
        about += "\" is not a number from ";
        about += std::to_string(o->low);
        about += " to ";
        about += std::to_string(o->high);
        return refusal{std::move(about), ""};
    }
    p.options.emplace_back(w, value);
    return std::nullopt;
}

}  // namespace detail

// The words of a command line, checked against the table: the command, its
// positional arguments (exactly as many as it takes, before its options) and
// its options (known, with a value where they take one, numbers within
// their range). nullopt and *error (one line, naming what is wrong) when
// they do not fit; *near is then the closest known name of what was
// misspelt, or empty.
inline std::optional<parsed_command> parse_command(std::span<const std::string> words, std::string* error,
                                                   std::string* near = nullptr) {
    const auto refuse = [&](detail::refusal r) -> std::optional<parsed_command> {
        *error = std::move(r.why);
        if (near != nullptr) *near = std::move(r.near);
        return std::nullopt;
    };
    if (words.empty()) return refuse({"no command given", ""});
    parsed_command p;
    p.row = find_command(words);
    if (p.row == nullptr) return refuse(detail::unknown_command(words));
    std::size_t at = name_words(*p.row);
    for (std::size_t i = 0; i < p.row->arguments; ++i, ++at) {
        if (at >= words.size() || (!p.row->options.empty() && words[at].rfind("--", 0) == 0))
            return refuse({std::string(p.row->words) + ": " + p.row->synopsis + " (an argument is missing)", ""});
        p.arguments.push_back(words[at]);
    }
    for (; at < words.size(); ++at)
        if (auto r = detail::take_option(words, &at, p)) return refuse(std::move(*r));
    return p;
}

// How long the daemon may take to answer a well-formed command by its own
// doing, in ms: a `wait`'s time-out (the table's number rule, so that a
// client and the daemon read `--timeout 0x7530` alike), 0 for the others.
// A client adds its own allowance for the exchange.
inline std::int64_t command_wait_ms(const parsed_command& p) {
    if (p.row->id != command_id::wait) return 0;
    return p.number("--timeout").value_or(DEFAULT_WAIT_MS);
}

}  // namespace snmpd_simd
