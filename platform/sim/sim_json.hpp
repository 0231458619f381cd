// A small strict JSON reader (RFC 8259) for the simulated daemon's
// scenarios: one document, no trailing text, no comments, no duplicate
// keys, nesting at most MAX_JSON_DEPTH deep.
//
// Strings are byte strings, as the daemon's names are: raw bytes must be
// valid UTF-8 and are kept as they are; an escape \u0000 to \u00FF stands
// for the one byte of that value (the state writer writes every byte
// outside printable ASCII so); a higher code point is kept as its UTF-8
// encoding (a surrogate pair as one code point; a lone surrogate is
// refused). Numbers keep their text: a caller asks for an integer in a
// range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim_core {

inline constexpr std::size_t MAX_JSON_DEPTH = 64;

struct json_member;

// A copy copies the tree, which the reader keeps at most MAX_JSON_DEPTH deep.
struct json_value {  // NOLINT(misc-no-recursion)
    enum class type : std::uint8_t { null, boolean, number, string, array, object };
    type kind = type::null;
    bool truth = false;
    std::string text;                  // a string's bytes, or a number's text as written
    std::vector<json_value> items;     // array
    std::vector<json_member> members;  // object, in the order written

    // The member called key, or null.
    [[nodiscard]] const json_value* member(std::string_view key) const;
    // The number as an integer in [low, high]; nullopt for another type, a
    // fraction or exponent, or a value out of the range.
    [[nodiscard]] std::optional<std::int64_t> integer(std::int64_t low, std::int64_t high) const;
};

struct json_member {    // NOLINT(misc-no-recursion): its copy is json_value's
    std::string first;  // the name
    json_value second;
};

// "a string", "a number", ...: for messages.
const char* json_type_name(json_value::type t);

// The document's value, or nullopt and *error: where the text stops being
// JSON (its JSON path, line and column) and why.
std::optional<json_value> parse_json(std::string_view text, std::string* error);

// A JSON path's next step: ".name" (or "[\"...\"]" for a key that is not a
// plain name) and "[index]".
std::string json_path_member(const std::string& path, std::string_view key);
std::string json_path_index(const std::string& path, std::size_t index);

}  // namespace sim_core
