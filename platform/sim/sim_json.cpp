// The strict JSON reader of sim_json.hpp: recursive descent over the text,
// the JSON path of the value being read kept for the first error.
#include "sim_json.hpp"

#include <algorithm>

#include "sim_state_json.hpp"

namespace sim_core {
namespace {

// Turns a JSON text into a tree of json_value, or into one message giving the path, line and
// column of the first fault. parse_json runs a reader whose single cursor, pos_, is moved forward
// by every parsing method; value() picks the method by the first character, and object() and
// array() call back into it. A method that returns false has recorded its reason through fail() or
// leaves that to its caller, and the callers above just pass the false up. Numbers stay as text
// until json_value::integer converts them. The path helpers at the end build the locations used in
// the messages.
bool is_plain_name(std::string_view key) {
    if (key.empty()) return false;
    for (const char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return !(key[0] >= '0' && key[0] <= '9');
}

// Appends cp as one to four bytes: the first byte tells the length, each later one carries six
// bits under 0x80. 0x20AC becomes E2 82 AC. It does not check for surrogates or values above
// 0x10FFFF; code_point() rules both out before calling.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Holds a view of the text, which must outlive the reader, and serves for one document: neither
// pos_ nor error_ is ever reset.
class reader {
public:
    explicit reader(std::string_view text) : text_(text) {}

    std::optional<json_value> document(std::string* error) {
        json_value v;
        skip_blanks();
        // The comma expression skips trailing blanks before testing for the end, so "1 \n" passes
        // and "1 2" fails. As fail() returns false, both kinds of failure take the branch that
        // hands out error_, and a partly filled v is dropped.
        if (!value(v, "$", 0) || !(skip_blanks(), at_end() || fail("$", "text after the document"))) {
            if (error != nullptr) *error = error_;
            return std::nullopt;
        }
        return v;
    }

private:
    [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
    // Gives '\0' at the end of the text, so callers can compare without a bounds check. A real NUL
    // in the text matches no expected character either and is refused the same way.
    [[nodiscard]] char peek() const { return at_end() ? '\0' : text_[pos_]; }

    void skip_blanks() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
    }

    // Records the first error; always false.
    bool fail(const std::string& path, const char* why) {
        // An error already recorded stays, since the innermost and earliest one is the most exact.
        if (!error_.empty()) return false;
        std::size_t line = 1;
        std::size_t column = 1;
        for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        error_ =
            path + ": " + why + " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
        return false;
    }

    bool literal(std::string_view word) {
        // On a mismatch pos_ stays put, so the caller can try another word or report the place
        // where the word began.
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // value, object and array call each other once per level of nesting,
    // which MAX_JSON_DEPTH bounds.
    bool value(json_value& v, const std::string& path, std::size_t depth) {  // NOLINT(misc-no-recursion)
        // Tested first because peek() would give '\0' here and the text would be reported as a
        // malformed number.
        if (at_end()) return fail(path, "the text ends where a value belongs");
        switch (peek()) {
            case '{': return object(v, path, depth);
            case '[': return array(v, path, depth);
            case '"': v.kind = json_value::type::string; return string(v.text, path);
            case 't':
            case 'f':
            case 'n':
                if (literal("true")) {
                    // Callers pass a freshly constructed v, so "false" and "null" set only what
                    // differs from its defaults. Letters following the word, as in "truex", are
                    // left for the caller, which finds no separator there.
                    v.kind = json_value::type::boolean;
                    v.truth = true;
                    return true;
                }
                if (literal("false")) {
                    v.kind = json_value::type::boolean;
                    return true;
                }
                if (literal("null")) return true;
                return fail(path, "not a JSON value");
            default: return number(v, path);
        }
    }

    bool object(json_value& v, const std::string& path, std::size_t depth) {  // NOLINT(misc-no-recursion)
        // The document's own value has depth 0, so at most MAX_JSON_DEPTH containers can be open
        // at once. Scalars are not limited.
        if (depth >= MAX_JSON_DEPTH) return fail(path, "nested too deep");
        v.kind = json_value::type::object;
        ++pos_;  // {
        skip_blanks();
        if (peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            skip_blanks();
            // Reached again after a comma, so a trailing comma as in {"a":1,} fails here.
            if (peek() != '"') return fail(path, "expected a member name in quotes");
            std::string key;
            // A fault within the name is reported at the object's path, as the member has no path
            // yet.
            if (!string(key, path)) return false;
            // Built before key is moved into the member list below.
            const std::string inner = json_path_member(path, key);
            if (std::ranges::any_of(v.members, [&key](const auto& m) { return m.first == key; }))
                return fail(inner, "the member is given twice");
            skip_blanks();
            if (peek() != ':') return fail(inner, "expected ':' after the member name");
            ++pos_;
            skip_blanks();
            v.members.push_back(json_member{std::move(key), json_value{}});
            // The reference into members stays valid during the call, because nested values grow
            // only their own lists.
            if (!value(v.members.back().second, inner, depth + 1)) return false;
            skip_blanks();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                return true;
            }
            return fail(path, "expected ',' or '}'");
        }
    }

    bool array(json_value& v, const std::string& path, std::size_t depth) {  // NOLINT(misc-no-recursion)
        if (depth >= MAX_JSON_DEPTH) return fail(path, "nested too deep");
        v.kind = json_value::type::array;
        ++pos_;  // [
        skip_blanks();
        if (peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            skip_blanks();
            v.items.emplace_back();
            // The element is added before it is read, so its index is size() - 1. In [1,] the
            // second element meets ']' and fails as $[1], which is how a trailing comma is
            // refused.
            if (!value(v.items.back(), json_path_index(path, v.items.size() - 1), depth + 1)) return false;
            skip_blanks();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return true;
            }
            return fail(path, "expected ',' or ']'");
        }
    }

    std::optional<std::uint32_t> hex4() {
        // On failure pos_ is not moved, so the error points at the first of the four places.
        if (pos_ + 4 > text_.size()) return std::nullopt;
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text_[pos_ + i];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        pos_ += 4;
        return v;
    }

    // One UTF-8 sequence starting at pos_ (its first byte is 0x80 or above).
    bool utf8(std::string& out) {
        const auto b0 = static_cast<unsigned char>(text_[pos_]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        std::uint32_t min = 0;
        // C0 and C1 could only begin overlong forms, bytes from F5 up would pass 0x10FFFF, and 80
        // to BF are continuation bytes; none of them may start a sequence.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            n = 1;
            cp = b0 & 0x1Fu;
            min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            n = 2;
            cp = b0 & 0x0Fu;
            min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            n = 3;
            cp = b0 & 0x07u;
            min = 0x10000;
        } else {
            return false;
        }
        // The last byte sits at pos_ + n, so that index must lie inside the text.
        if (pos_ + n >= text_.size()) return false;
        for (std::size_t i = 1; i <= n; ++i) {
            const auto b = static_cast<unsigned char>(text_[pos_ + i]);
            if ((b & 0xC0) != 0x80) return false;
            cp = cp << 6 | (b & 0x3Fu);
        }
        // Catches what the first byte alone cannot: E0 80 80 decodes to 0, below min, and ED A0 80
        // to the surrogate 0xD800. pos_ moves only after this check, so an error points at the
        // start of the sequence.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out.append(text_.substr(pos_, n + 1));
        pos_ += n + 1;
        return true;
    }

    // Expects pos_ on the opening quote and appends the decoded bytes to out without clearing it.
    // Serves both member names and string values.
    bool string(std::string& out, const std::string& path) {
        ++pos_;  // "
        for (;;) {
            if (at_end()) return fail(path, "a string without its closing quote");
            // Unsigned, because where char is signed a byte from 0x80 up would be negative and be
            // taken for a control character below.
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return fail(path, "a control character in a string (write it as \\u00XX)");
            if (c >= 0x80) {
                if (!utf8(out)) return fail(path, "a string that is not valid UTF-8");
                continue;
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                ++pos_;
                continue;
            }
            ++pos_;
            if (!escape(out, path)) return false;
        }
    }

    // The escape after a backslash.
    bool escape(std::string& out, const std::string& path) {
        const char e = peek();
        ++pos_;
        switch (e) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': return code_point(out, path);
            // Steps back onto the offending character. When the text ends right after the
            // backslash, this also brings pos_ back to the end instead of one past it.
            default: --pos_; return fail(path, "an unknown escape in a string");
        }
    }

    // \uXXXX (a surrogate pair as one): up to 0xFF the one byte of that
    // value, above it its UTF-8 bytes.
    bool code_point(std::string& out, const std::string& path) {
        auto cp = hex4();
        if (!cp) return fail(path, "\\u needs four hex digits");
        if (*cp >= 0xDC00 && *cp <= 0xDFFF) return fail(path, "a lone low surrogate");
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (!literal("\\u")) return fail(path, "a high surrogate without its low one");
            const auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return fail(path, "a high surrogate without its low one");
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        if (*cp <= 0xFF) {
            out += static_cast<char>(*cp);
        } else {
            append_utf8(out, *cp);
        }
        return true;
    }

    // Skips a run of decimal digits; false, with pos_ unmoved, when there is none.
    bool digits() {
        const std::size_t start = pos_;
        while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
        return pos_ > start;
    }

    // Checks the JSON number grammar and keeps the number as written, so no precision is lost
    // here.
    bool number(json_value& v, const std::string& path) {
        const std::size_t start = pos_;
        if (peek() == '-') ++pos_;
        // A leading zero stands alone: in "012" the number ends after the 0, and the caller fails
        // on the 1.
        if (peek() == '0') {
            ++pos_;
        } else if (!digits()) {
            // Back to the start, so that a lone '-' or a stray character is reported where the
            // value begins.
            pos_ = start;
            return fail(path, "not a JSON value");
        }
        if (peek() == '.') {
            ++pos_;
            if (!digits()) return fail(path, "a fraction needs digits");
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!digits()) return fail(path, "an exponent needs digits");
        }
        v.kind = json_value::type::number;
        v.text = std::string(text_.substr(start, pos_ - start));
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string error_;
};

}  // namespace

// The pointer leads into this value's own list and is good only while that list is unchanged;
// nullptr when there is no such member.
const json_value* json_value::member(std::string_view key) const {
    const auto m = std::ranges::find_if(members, [key](const auto& e) { return e.first == key; });
    return m != members.end() ? &m->second : nullptr;
}

// The number as an integer within low to high, both included. Only plain digits with an optional
// '-' qualify: 1.0 and 1e3 are refused even though they are whole.
std::optional<std::int64_t> json_value::integer(std::int64_t low, std::int64_t high) const {
    if (kind != type::number) return std::nullopt;
    std::string_view t = text;
    const bool negative = !t.empty() && t.front() == '-';
    if (negative) t.remove_prefix(1);
    // The largest 18-digit value, 10^18 - 1, is below the 64-bit limit of about 9.2 * 10^18, so
    // the loop below cannot overflow and negating is always possible.
    if (t.empty() || t.size() > 18)
        return std::nullopt;  // 18 digits fit; fractions and exponents are refused below
    std::int64_t v = 0;
    for (const char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (negative) v = -v;
    if (v < low || v > high) return std::nullopt;
    return v;
}

// The names carry their article so that they fit straight into a message.
const char* json_type_name(json_value::type t) {
    switch (t) {
        case json_value::type::null: return "null";
        case json_value::type::boolean: return "a boolean";
        case json_value::type::number: return "a number";
        case json_value::type::string: return "a string";
        case json_value::type::array: return "an array";
        case json_value::type::object: return "an object";
    }
    return "a value";
}

// On failure *error gets the message if error is not null; on success it is left alone.
std::optional<json_value> parse_json(std::string_view text, std::string* error) {
    return reader(text).document(error);
}

// A plain name gives $.traps; one with other characters, a leading digit or no characters at all
// goes in brackets, as in $["a b"], so a dot inside a name cannot look like a path step.
std::string json_path_member(const std::string& path, std::string_view key) {
    if (is_plain_name(key)) return path + "." + std::string(key);
    std::string p = path + "[";
    append_json_string(p, key);  // the key as a JSON string, for a reader to find it
    return p + "]";
}

// The index counts from 0, as in $.mibs[0].
std::string json_path_index(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

}  // namespace sim_core
