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
#include "request_fields.hpp"
#include "sim_json.hpp"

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

// "; did you mean 'NAME'?" after *why when one of `names` is close to `word`.
void add_closest(std::string* why, std::string_view word, std::span<const std::string_view> names) {
    const std::string_view closest = snmpd::host::closest_name(word, names);
    if (closest.empty()) return;
    *why += "; did you mean ";
    *why += quoted(closest);
    *why += '?';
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
    add_closest(why, target, names);
    return false;
}

// What is wrong with `value` for the field called `name`, or empty.
std::string value_complaint(std::string_view name, std::string_view value) {
    std::string why;
    if (value.empty() || value.size() > max_fault_field_text) {
        why = quoted(name);
        why += " needs a value of 1 to ";
        why += std::to_string(max_fault_field_text);
        why += " bytes";
    } else if (const auto bad = value.find_first_of(fault_field_separators); bad != std::string_view::npos) {
        why = "the value of ";
        why += quoted(name);
        if (value[bad] == '\0') {
            why += " holds a zero byte";
        } else {
            why += " holds ";
            why += quoted(value.substr(bad, 1));
            why += ", a separator of the rules";
        }
    }
    return why;
}

// One "name=value" of a rule's fields, checked against what a request
// carries; nullopt and *why for one that is none.
std::optional<fault_field> field_of(std::string_view item, const std::vector<request_field>& known,
                                    std::span<const std::string_view> names, std::string* why) {
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) {
        *why = "a field is NAME=VALUE, not ";
        *why += quoted(item);
        return std::nullopt;
    }
    fault_field f;
    f.name = std::string(trimmed(item.substr(0, equals)));
    const std::string_view value = trimmed(item.substr(equals + 1));
    const auto k = std::find(names.begin(), names.end(), f.name);
    if (k == names.end()) {
        *why = "no field ";
        *why += quoted(f.name);
        *why += " in a request";
        add_closest(why, f.name, names);
        return std::nullopt;
    }
    if (std::string complaint = value_complaint(f.name, value); !complaint.empty()) {
        *why = std::move(complaint);
        return std::nullopt;
    }
    f.text = std::string(value);
    f.number = known[static_cast<std::size_t>(k - names.begin())].number;
    if (f.number) {
        const auto n = snmpd::host::parse_number(value, 0, std::numeric_limits<std::uint32_t>::max());
        if (!n) {
            *why = quoted(f.name);
            *why += " takes a 32-bit number (decimal or 0x hex), not ";
            *why += quoted(value);
            return std::nullopt;
        }
        f.value = static_cast<std::uint32_t>(*n);
    }
    return f;
}

// The fields of a rule, "name=value, ..." between its braces; false and
// *why for a list that is none.
bool fields_of(std::string_view text, fault_rule& rule, std::string* why) {
    const std::vector<request_field> known = request_fields();
    std::vector<std::string_view> names(known.size());
    std::ranges::transform(known, names.begin(), &request_field::name);
    for (;;) {
        const auto comma = text.find(',');
        const std::string_view item = trimmed(text.substr(0, comma));
        if (item.empty()) {
            *why = "a field is missing between '{', ',' and '}'";
            return false;
        }
        if (rule.fields.size() == max_fault_rule_fields) {
            *why = "more than ";
            *why += std::to_string(max_fault_rule_fields);
            *why += " fields";
            return false;
        }
        auto f = field_of(item, known, names, why);
        if (!f) return false;
        const auto same_name = [&f](const fault_field& g) { return g.name == f->name; };
        if (std::any_of(rule.fields.begin(), rule.fields.end(), same_name)) {
            *why = quoted(f->name);
            *why += " is named twice";
            return false;
        }
        rule.fields.push_back(std::move(*f));
        if (comma == std::string_view::npos) return true;
        text = text.substr(comma + 1);
    }
}

// True when the request's line has every field of the rule with its value.
bool fields_match(const fault_rule& rule, const json_value& line) {
    return std::all_of(rule.fields.begin(), rule.fields.end(), [&line](const fault_field& f) {
        const json_value* got = call_field(line, f.name);
        if (got == nullptr) return false;
        if (f.number) {
            if (got->kind != json_value::type::number) return false;
            const auto n = got->integer(0, std::numeric_limits<std::uint32_t>::max());
            return n && *n == f.value;
        }
        return got->kind == json_value::type::string && got->text == f.text;
    });
}

// Fields open with a '{' before any '@', '#' or ':' (a '{' after '@' is
// part of a feature name, as it always was). Takes them out of `text` into
// rule.fields: `text` then views `rest`, the rule without them. False and
// *why for fields that are none.
bool take_fields(std::string_view& text, std::string& rest, fault_rule& rule, std::string* why) {
    const auto open = text.find_first_of("{@#:");
    if (open == std::string_view::npos || text[open] != '{') return true;
    const auto close = text.find('}', open);
    if (close == std::string_view::npos) {
        *why = "no '}' closing the fields";
        return false;
    }
    const std::string_view what = trimmed(text.substr(0, open));
    const std::string_view after = trimmed(text.substr(close + 1));
    if (what != "*" && what.find('*') != std::string_view::npos) {
        *why = "the fields follow the opcode or function at once";
        return false;
    }
    if (!after.empty() && std::string_view("@#*:").find(after.front()) == std::string_view::npos) {
        *why = "'@', '#', '*' or ':' must follow the fields";
        return false;
    }
    if (!fields_of(text.substr(open + 1, close - open - 1), rule, why)) return false;
    rest = what;
    rest += after;
    text = rest;
    return true;
}

// True when the request carries the rule's feature name and fields, if
// it names any; `line` is the request's history line, rendered at the
// first rule that needs it (the lookup the expectations use reads such a
// line).
bool carries(const fault_rule& rule, std::string_view feature, const request_target* request,
             std::optional<json_value>& line) {
    if (!rule.feature.empty() && rule.feature != feature) return false;
    if (rule.fields.empty()) return true;
    if (request == nullptr) return false;
    if (!line) line = request_line(*request);
    return fields_match(rule, *line);
}

// One rule, or an explanation of what is wrong with it.
std::optional<fault_rule> rule_of(std::string_view text, std::string* why) {
    fault_rule rule;
    std::string rest;
    if (!take_fields(text, rest, rule, why)) return std::nullopt;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        *why = "no ':' between target and action";
        return std::nullopt;
    }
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
        rules.push_back(std::move(*rule));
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
        for (std::size_t i = 0; i < r.fields.size(); ++i) {
            out += i == 0 ? '{' : ',';
            out += r.fields[i].name;
            out += '=';
            out += r.fields[i].text;
        }
        if (!r.fields.empty()) out += '}';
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

std::string add_fault_rules(fault_plan& plan, std::string_view text) {
    std::string error;
    auto rules = parse_fault_rules(text, &error);
    if (!rules) return error;
    if (!plan.add(std::move(*rules))) {
        error = "more than ";
        error += std::to_string(max_fault_rules);
        error += " rules in all";
    }
    return error;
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
    return next(opcode, function, feature, nullptr);
}

fault fault_plan::next(const request_target& request) {
    return next(request.opcode, request.function, request.feature, &request);
}

fault fault_plan::next(std::uint32_t opcode, const char* function, std::string_view feature,
                       const request_target* request) {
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
    std::optional<json_value> line;
    for (fault_rule& r : rules_) {
        std::uint32_t nth_seen = k;
        if (!r.function.empty()) {
            if (function == nullptr || r.function != function) continue;
            nth_seen = k_function;
        } else if (!r.every_opcode && r.opcode != opcode) {
            continue;
        }
        if (!carries(r, feature, request, line)) continue;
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
