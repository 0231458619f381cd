// Parsing and applying the simulated daemon's fault rules (grammar in
// sim_faults.hpp).
#include "sim_faults.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>

#include "call_log.hpp"
#include "command_line.hpp"

namespace sim_core {
namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// A whole number in decimal or 0x-hex that fits 32 bits; a leading '-' is
// taken where negative values are allowed (a daemon status may be one).
std::optional<std::int64_t> number(std::string_view s, bool negative_allowed) {
    s = trimmed(s);
    bool negative = false;
    if (negative_allowed && !s.empty() && s.front() == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    unsigned base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty() || s.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : s) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        if (digit >= base) return std::nullopt;
        value = value * base + digit;
    }
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    const auto signed_value = static_cast<std::int64_t>(value);
    return negative ? -signed_value : signed_value;
}

// text in quotes, built by appending (GCC 12 warns falsely, -Wrestrict,
// about operator+ on a literal and a string at -O3).
std::string quoted(std::string_view text, char quote = '\'') {
    std::string s(1, quote);
    s += text;
    s += quote;
    return s;
}

// The action of a rule, or an explanation of what is wrong with it.
std::optional<fault> action_of(std::string_view action, std::string* why) {
    fault f;
    const auto equals = action.find('=');
    const std::string_view verb = trimmed(action.substr(0, equals));
    const std::optional<std::string_view> argument =
        equals == std::string_view::npos ? std::nullopt : std::optional(action.substr(equals + 1));
    if (verb == "undelivered" || verb == "lost") {
        if (argument) {
            *why = quoted(verb);
            *why += " takes no value";
            return std::nullopt;
        }
        f.kind = verb == "lost" ? fault_kind::lost : fault_kind::undelivered;
    } else if (verb == "status") {
        const auto value = argument ? number(*argument, true) : std::nullopt;
        if (!value || *value < std::numeric_limits<std::int32_t>::min()) {
            *why = "'status=' needs a 32-bit value, e.g. status=0x5D000003";
            return std::nullopt;
        }
        f.kind = fault_kind::status;
        // A value above INT32_MAX is the same 32-bit word read as signed.
        f.status = static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
    } else if (verb == "short") {
        const auto n = argument ? number(*argument, false) : std::nullopt;
        if (!n || *n < 1) {
            *why = "'short=' needs a number of bytes from 1";
            return std::nullopt;
        }
        f.kind = fault_kind::short_reply;
        f.shorter = static_cast<std::uint32_t>(*n);
    } else {
        *why = "the action must be undelivered, status=N, lost or short=N";
        return std::nullopt;
    }
    return f;
}

bool is_name(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// A target naming a library function; false and *why for a name that is
// none (a misspelt one would never match).
bool function_target(std::string_view target, fault_rule& rule, std::string* why) {
    const std::span<const std::string_view> names = CALL_FUNCTIONS;
    if (std::find(names.begin(), names.end(), target) != names.end()) {
        rule.function = std::string(target);
        return true;
    }
    *why = "the target must be an opcode (decimal or 0x-hex), a function's name or '*': no function ";
    *why += quoted(target);
    const std::string_view closest = snmpd::host::closest_name(target, names);
    if (!closest.empty()) {
        *why += "; did you mean ";
        *why += quoted(closest);
        *why += '?';
    }
    return false;
}

// One rule, or an explanation of what is wrong with it.
std::optional<fault_rule> rule_of(std::string_view text, std::string* why) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        *why = "no ':' between target and action";
        return std::nullopt;
    }
    fault_rule rule;
    std::string_view target = trimmed(text.substr(0, colon));
    const std::string_view action = trimmed(text.substr(colon + 1));

    // A count follows the target's last '*' ("**2": every opcode, twice).
    const auto star = target.rfind('*');
    if (star != std::string_view::npos && star != 0) {
        const auto times = number(target.substr(star + 1), false);
        if (!times || *times < 1) {
            *why = "the count after '*' must be a number from 1";
            return std::nullopt;
        }
        rule.times = static_cast<std::uint32_t>(*times);
        target = trimmed(target.substr(0, star));
    }

    const auto hash = target.find('#');
    if (hash != std::string_view::npos) {
        const auto nth = number(target.substr(hash + 1), false);
        if (!nth || *nth < 1) {
            *why = "the request number after '#' must be a number from 1";
            return std::nullopt;
        }
        rule.nth = static_cast<std::uint32_t>(*nth);
        target = trimmed(target.substr(0, hash));
    }
    const auto at = target.find('@');
    if (at != std::string_view::npos) {
        rule.feature = std::string(trimmed(target.substr(at + 1)));
        if (rule.feature.empty()) {
            *why = "a feature name must follow '@'";
            return std::nullopt;
        }
        target = trimmed(target.substr(0, at));
    }
    if (target == "*") {
        rule.every_opcode = true;
    } else if (is_name(target)) {
        if (!function_target(target, rule, why)) return std::nullopt;
    } else {
        const auto opcode = number(target, false);
        if (!opcode) {
            *why = "the target must be an opcode (decimal or 0x-hex), a function's name or '*'";
            return std::nullopt;
        }
        rule.opcode = static_cast<std::uint32_t>(*opcode);
    }

    const auto action_parsed = action_of(action, why);
    if (!action_parsed) return std::nullopt;
    rule.action = *action_parsed;
    return rule;
}

}  // namespace

std::optional<std::vector<fault_rule>> parse_fault_rules(std::string_view text, std::string* error) {
    std::vector<fault_rule> rules;
    while (!text.empty()) {
        const auto semicolon = text.find(';');
        const std::string_view part = trimmed(text.substr(0, semicolon));
        text = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
        if (part.empty()) continue;  // "a; ; b" and a trailing ';' are harmless
        std::string why;
        auto rule = rule_of(part, &why);
        if (!rule) {
            if (error != nullptr) {
                *error = quoted(part, '"');
                *error += ": ";
                *error += why;
            }
            return std::nullopt;
        }
        rules.push_back(*rule);
    }
    return rules;
}

std::string fault_rules_text(const std::vector<fault_rule>& rules) {
    std::string out;
    for (const fault_rule& r : rules) {
        if (r.times != 0 && r.used >= r.times) continue;  // spent: it acts no more
        if (!out.empty()) out += "; ";
        if (r.every_opcode)
            out += '*';
        else if (!r.function.empty())
            out += r.function;
        else
            out += std::to_string(r.opcode);
        if (!r.feature.empty()) out += "@" + r.feature;
        if (r.nth != 0) out += "#" + std::to_string(r.nth);
        if (r.times != 0) out += "*" + std::to_string(r.times - r.used);
        out += ':';
        switch (r.action.kind) {
            case fault_kind::undelivered: out += "undelivered"; break;
            case fault_kind::lost: out += "lost"; break;
            case fault_kind::short_reply: out += "short=" + std::to_string(r.action.shorter); break;
            case fault_kind::status: {
                char hex[16];
                static_cast<void>(
                    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<std::uint32_t>(r.action.status)));
                out += "status=";
                out += hex;
                break;
            }
            case fault_kind::none: break;  // never parsed
        }
    }
    return out;
}

fault_plan fault_plan::from_environment() {
    // Read under the host's lock; nothing in the simulation sets the environment.
    const char* text = std::getenv(faults_variable);  // NOLINT(concurrency-mt-unsafe)
    if (text == nullptr) return {};
    std::string error;
    auto parsed = parse_fault_rules(text, &error);
    if (!parsed) {
        // Exit status 2, at once: this runs inside a transport call, under
        // its host's lock, where running the process's exit handlers is not
        // safe.
        static_cast<void>(std::fprintf(stderr, "%s: %s\n", faults_variable, error.c_str()));
        std::_Exit(2);
    }
    return fault_plan(std::move(*parsed));
}

fault fault_plan::next(std::uint32_t opcode, const char* function, std::string_view feature) {
    if (rules_.empty()) return {};
    const std::uint32_t k = ++seen_[opcode];
    std::uint32_t k_function = 0;
    if (function != nullptr) {
        // Counted only for the functions some rule names: the map stays as
        // small as the rules.
        const bool named = std::any_of(rules_.begin(), rules_.end(),
                                       [function](const fault_rule& r) { return r.function == function; });
        if (named) k_function = ++seen_function_[function];
    }
    for (fault_rule& r : rules_) {
        std::uint32_t nth_seen = k;
        if (!r.function.empty()) {
            if (function == nullptr || r.function != function) continue;
            nth_seen = k_function;
        } else if (!r.every_opcode && r.opcode != opcode) {
            continue;
        }
        if (!r.feature.empty() && r.feature != feature) continue;
        if (r.times != 0) {
            if (r.used >= r.times || nth_seen < r.nth) continue;
            ++r.used;
        } else if (r.nth != 0 && r.nth != nth_seen) {
            continue;
        }
        return r.action;
    }
    return {};
}

}  // namespace sim_core
