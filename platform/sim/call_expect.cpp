/*
 * Checks a history of served calls against a list of expectations and words each shortfall as one
 * line of text. Lines become values through parse_call_lines, and expectation_misses then counts,
 * for an expectation, the calls of its function whose named fields all have the wanted values. A
 * count outside the bounds is told either through the field differences of the nearest call or as
 * a plain count. A second pass, made on request, reports calls that no expectation matches. No
 * state is kept between runs, and the helpers pass pointers into the caller's vector of calls.
 */
#include "call_expect.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "request_fields.hpp"

namespace sim_core {
namespace {

// Calls a heart-beat's clock makes, not the test.
constexpr std::string_view background_function = "sysmgr_heartbeat";

// Kinds must agree first, so the string "5" never equals the number 5. Arrays and objects compare
// unequal even to themselves, which makes a field wanted with such a value a difference in every
// call.
bool same(const json_value& a, const json_value& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case json_value::type::null: return true;
        case json_value::type::boolean: return a.truth == b.truth;
        case json_value::type::number: {
            const auto x = a.integer(INT64_MIN, INT64_MAX);
            const auto y = b.integer(INT64_MIN, INT64_MAX);
            // Two integers compare by value. When either side gives no integer within the int64
            // range, the written text decides, so two spellings of one value then differ.
            return x && y ? *x == *y : a.text == b.text;
        }
        case json_value::type::string: return a.text == b.text;
        default: return false;  // arrays and objects are not fields a test names
    }
}

// A value as a miss shows it: a string in single quotes, null, true,
// false, a number as written, "nothing" for a field the call lacks.
std::string shown(const json_value* v) {
    if (v == nullptr) return "nothing";
    switch (v->kind) {
        case json_value::type::null: return "null";
        case json_value::type::boolean: return v->truth ? "true" : "false";
        case json_value::type::number: return v->text;
        case json_value::type::string: {
            std::string out(1, '\'');
            for (const char c : v->text) {
                // Quotes and backslashes are escaped so that the closing quote stays recognisable:
                // it's is shown as 'it\'s'.
                if (c == '\'' || c == '\\') out += '\\';
                out += c;
            }
            out += '\'';
            return out;
        }
        default: return json_type_name(v->kind);
    }
}

// An absent key and a null both give empty text. The not-expected report relies on this: a line
// whose function is null yields an empty name and is then named by its opcode.
std::string text_of(const json_value& call, std::string_view key) {
    const json_value* v = call.member(key);
    // A string's bytes or a number's text, as written.
    if (v == nullptr || v->kind == json_value::type::null) return {};
    return v->text;
}

bool is_function_of(const call_expectation& e, const json_value& call) {
    // A leading digit alone decides that the expectation names an opcode. The comparison is then
    // of text, not of value, so "12" matches opcode 12 while "012" or a hex form does not.
    const bool by_opcode = !e.function.empty() && e.function.front() >= '0' && e.function.front() <= '9';
    return by_opcode ? text_of(call, "opcode") == e.function : text_of(call, "function") == e.function;
}

std::vector<std::string> differences(const call_expectation& e, const json_value& call) {
    std::vector<std::string> out;
    for (const auto& [name, wanted] : e.fields) {
        const json_value* got = call_field(call, name);
        // A field the call lacks is a difference even when null is wanted, since only a present
        // null equals null. The differences keep the order in which the expectation lists its
        // fields.
        if (got != nullptr && same(*got, wanted)) continue;
        out.push_back(name + " expected " + shown(&wanted) + ", got " + shown(got));
    }
    return out;
}

bool matches(const call_expectation& e, const json_value& call) {
    // An expectation without fields has no differences, so each call of its function matches.
    return is_function_of(e, call) && differences(e, call).empty();
}

std::string count_text(const call_expectation& e) {
    // Equal bounds are tested first, so 0 to 0 reads "exactly 0" and not "at most 0". Bounds 2 to
    // 5 read "from 2 to 5", and 1 with no upper bound reads "at least 1".
    if (e.at_most && *e.at_most == e.at_least) return "exactly " + std::to_string(e.at_least);
    if (!e.at_most) return "at least " + std::to_string(e.at_least);
    if (e.at_least == 0) return "at most " + std::to_string(*e.at_most);
    return "from " + std::to_string(e.at_least) + " to " + std::to_string(*e.at_most);
}

std::string described(const call_expectation& e) {
    std::string out = e.function;
    for (const auto& [name, value] : e.fields) out += " " + name + "=" + shown(&value);
    return out;
}

// The call of the function that differs in fewest fields (the first such),
// or null when the history holds none of the function that does not match.
const json_value* closest(const call_expectation& e, const std::vector<json_value>& calls) {
    const json_value* near = nullptr;
    std::size_t fewest = 0;
    for (const json_value& c : calls) {
        // Matching calls are passed over because their zero differences would beat any real near
        // miss. It also means the call returned has at least one difference to print.
        if (!is_function_of(e, c) || matches(e, c)) continue;
        const std::size_t d = differences(e, c).size();
        // The strict comparison keeps the earliest call on a tie: with 2, 1 and 1 differences the
        // second call is chosen.
        if (near == nullptr || d < fewest) {
            near = &c;
            fewest = d;
        }
    }
    return near;
}

// "FUNCTION: FIELD expected X, got Y; ... (call N)", and the count when some matched.
std::string near_miss(const call_expectation& e, const json_value& near, std::size_t matched) {
    std::string line = e.function + ": ";
    const auto why = differences(e, near);
    for (std::size_t i = 0; i < why.size(); ++i) line += (i == 0 ? "" : "; ") + why[i];
    line += " (call " + text_of(near, "seq") + ")";
    // With two calls wanted and one found, the line ends in "[at least 2 expected, 1 matched]",
    // which tells the reader that the differing call is not the whole story.
    if (matched != 0) line += " [" + count_text(e) + " expected, " + std::to_string(matched) + " matched]";
    return line;
}

// "FUNCTION FIELDS: COUNT expected, got N calls (SEQS)".
std::string count_miss(const call_expectation& e, const std::vector<const json_value*>& matched,
                       const std::vector<json_value>& calls) {
    const std::size_t n = matched.size();
    std::string line = described(e) + ": " + count_text(e) + " expected, got " + std::to_string(n) +
                       (n == 1 ? " call" : " calls");
    if (n != 0) {
        line += " (";
        for (std::size_t i = 0; i < n; ++i) line += (i == 0 ? "" : ", ") + text_of(*matched[i], "seq");
        line += ")";
        return line;
    }
    // Reached only when nothing matched. The size of the history is added only if the function was
    // not called at all, as in "f: at least 1 expected, got 0 calls among 4 served".
    const bool any_of_function =
        std::any_of(calls.begin(), calls.end(), [&e](const json_value& c) { return is_function_of(e, c); });
    return any_of_function ? line : line + " among " + std::to_string(calls.size()) + " served";
}

std::optional<std::string> miss(const call_expectation& e, const std::vector<json_value>& calls) {
    std::vector<const json_value*> matched;
    for (const json_value& c : calls)
        if (matches(e, c)) matched.push_back(&c);
    const std::size_t n = matched.size();
    if (n >= e.at_least && (!e.at_most || n <= *e.at_most)) return std::nullopt;
    // Field differences explain only a shortage, so too many matches go straight to the count
    // line. A shortage goes there too when no fields were named, or when closest finds no
    // differing call of the function.
    if (n < e.at_least && !e.fields.empty()) {
        if (const json_value* near = closest(e, calls)) return near_miss(e, *near, n);
    }
    return count_miss(e, matched, calls);
}

}  // namespace

std::vector<std::string> expectation_misses(const std::vector<call_expectation>& expectations,
                                            const std::vector<json_value>& calls, bool no_other_calls) {
    std::vector<std::string> out;
    for (const call_expectation& e : expectations)
        if (auto m = miss(e, calls)) out.push_back(std::move(*m));
    if (!no_other_calls) return out;
    for (const json_value& c : calls) {
        bool expected = false;
        bool named = false;
        for (const call_expectation& e : expectations) {
            // Matching does not use a call up: one call can count towards several expectations. A
            // call beyond an expectation's upper bound still counts as expected here, because the
            // first loop has already reported the excess.
            expected = expected || matches(e, c);
            named = named || is_function_of(e, c);
        }
        if (expected) continue;
        const std::string function = text_of(c, "function");
        // A heart-beat is excused only while no expectation names it. Once one does, a heart-beat
        // whose fields differ is reported like any other call.
        if (function == background_function && !named) continue;
        out.push_back((function.empty() ? "opcode " + text_of(c, "opcode") : function) + ": not expected (call " +
                      text_of(c, "seq") + ")");
    }
    return out;
}

std::vector<json_value> parse_call_lines(const std::vector<std::string>& lines) {
    std::vector<json_value> out;
    for (const std::string& line : lines) {
        std::string error;
        // Dropping a line shifts the positions of those after it, so reports identify calls by
        // their "seq" and not by index.
        if (auto v = parse_json(line, &error)) out.push_back(std::move(*v));
    }
    return out;
}

}  // namespace sim_core
