// Pieces of a key=value call line.
#include "key_value.hpp"

namespace snmpd::decode {
namespace {

// Results within this distance of zero read better in decimal.
constexpr std::int32_t DECIMAL_RESULT_MAX = 0xFFFF;

// Name is written as given, with no escaping. The leading space separates the pieces, so they can
// be appended in any number and order after the line's leading word.
void key(text_buffer& out, const char* name) {
    append(out, " ");
    append(out, name);
    append(out, "=");
}

}  // namespace

void kv_number(text_buffer& out, const char* name, std::int64_t value) {
    key(out, name);
    append_signed(out, value);
}

void kv_named(text_buffer& out, const char* name, std::uint32_t value, const char* value_name) {
    key(out, name);
    // Without a name the number stands alone; with one the number still follows in parentheses, so
    // the value itself is never lost.
    if (value_name == nullptr) return append_unsigned(out, value);
    append(out, value_name);
    append(out, "(");
    append_unsigned(out, value);
    append(out, ")");
}

void kv_hex(text_buffer& out, const char* name, std::uint32_t value) {
    key(out, name);
    append_hex32(out, value);
}

void kv_string(text_buffer& out, const char* name, const char* data, std::size_t length) {
    key(out, name);
    // Null is written without quotes, so it differs from an empty string, which gives "", and from
    // the text "null", which is quoted.
    if (data == nullptr) return append(out, "null");
    append_quoted_text(out, reinterpret_cast<const unsigned char*>(data), length);
}

void kv_word(text_buffer& out, const char* name, const char* word) {
    key(out, name);
    append(out, word);
}

void kv_record(text_buffer& out, const char* name, const record& rec) {
    key(out, name);
    render_text(rec, out);
}

// The decimal value comes first in every case. A name takes precedence over hex, and hex is added
// only outside -65535..65535: -65535 stays plain, while -65536 becomes -65536(0xFFFF0000).
void kv_result(text_buffer& out, transport_fn fn, std::int32_t result) {
    key(out, "result");
    append_signed(out, result);
    if (const char* name = result_name(fn, result)) {
        append(out, "(");
        append(out, name);
        append(out, ")");
    } else if (result > DECIMAL_RESULT_MAX || result < -DECIMAL_RESULT_MAX) {
        append(out, "(");
        append_hex32(out, static_cast<std::uint32_t>(result));
        append(out, ")");
    }
}

}  // namespace snmpd::decode
