// Decoded records as text or JSON, into a fixed buffer. Written by hand
// rather than through printf: it runs on a feature's stack inside the
// tracer, where the C library's formatter would need several KiB.
#include <cstring>

#include "json_string.hpp"
#include "snmpd_decode.hpp"

namespace snmpd::decode {
namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";
constexpr char cut_mark[] = "...";
constexpr std::size_t cut_mark_length = sizeof cut_mark - 1;
// A raw field shows at most this many bytes.
constexpr std::size_t bytes_shown = 64;

// The other append functions write through here, so the cut is decided in one place. Once cut is
// set, everything later is dropped, closing quotes and braces included. While cut is false, four
// bytes stay free for the mark and the terminator. From an empty buffer of capacity 8, "abcd" fits
// and a fifth character turns it into "abcd...", even if nothing would have followed it.
void put(text_buffer& out, char c) {
    if (out.cut) return;
    // One byte for the terminator, room for the cut mark.
    if (out.length + 1 + cut_mark_length >= out.capacity) {
        std::memcpy(out.data + out.length, cut_mark, cut_mark_length);
        out.length += cut_mark_length;
        out.data[out.length] = '\0';
        out.cut = true;
        return;
    }
    out.data[out.length++] = c;
    out.data[out.length] = '\0';
}

void put_hex_byte(text_buffer& out, unsigned char b) {
    put(out, hex_digits[b >> 4]);
    put(out, hex_digits[b & 0xF]);
}

void append_hex_bytes(text_buffer& out, const unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        // The mark here means a long field, not a full buffer, so cut stays false. Exactly 64
        // bytes are shown without a mark; a 65th brings it.
        if (i == bytes_shown) return append(out, cut_mark);
        put_hex_byte(out, data[i]);
    }
}

}  // namespace

void init(text_buffer& out, char* storage, std::size_t capacity) {
    out.data = storage;
    out.capacity = capacity;
    out.length = 0;
    out.cut = false;
    // With capacity 0 storage is not touched, not even for the terminator.
    if (capacity > 0) storage[0] = '\0';
}

void append(text_buffer& out, const char* text) { append(out, text, std::strlen(text)); }

void append(text_buffer& out, const char* text, std::size_t length) {
    // Stopping at the cut only saves work, as put() would drop the rest anyway.
    for (std::size_t i = 0; i < length && !out.cut; ++i) put(out, text[i]);
}

void append_unsigned(text_buffer& out, std::uint64_t value) {
    // Twenty digits hold the largest 64-bit value, 18446744073709551615.
    char digits[20];
    std::size_t n = 0;
    // Digits come out lowest first and are written backwards: 305 is stored as 5, 0, 3. The body
    // runs at least once, so that 0 gives "0".
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) put(out, digits[--n]);
}

void append_signed(text_buffer& out, std::int64_t value) {
    if (value < 0) {
        put(out, '-');
        // Negating in unsigned arithmetic avoids signed overflow for the lowest value, whose
        // magnitude 9223372036854775808 does not fit in int64_t.
        append_unsigned(out, 0 - static_cast<std::uint64_t>(value));
    } else {
        append_unsigned(out, static_cast<std::uint64_t>(value));
    }
}

void append_hex32(text_buffer& out, std::uint32_t value) {
    append(out, "0x");
    // Goes from the top four bits down and keeps leading zeros, so there are always eight digits:
    // 31 gives 0x0000001F.
    for (int shift = 28; shift >= 0; shift -= 4) put(out, hex_digits[(value >> shift) & 0xF]);
}

void append_quoted_text(text_buffer& out, const unsigned char* data, std::size_t length) {
    put(out, '"');
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = data[i];
        if (c == '"' || c == '\\') {
            put(out, '\\');
            put(out, static_cast<char>(c));
        } else if (c >= 0x20 && c < 0x7F) {
            put(out, static_cast<char>(c));
        } else {
            // Always two digits after the x, so a newline followed by "1" reads \x0A1 and can be
            // split again.
            append(out, "\\x");
            put_hex_byte(out, c);
        }
    }
    put(out, '"');
}

void append_quoted_json(text_buffer& out, const unsigned char* data, std::size_t length) {
    put(out, '"');
    char esc[JSON_ESCAPE_MAX];
    // The escape length is known before append() runs, so esc is already filled when it is copied.
    // A cut can fall inside an escape and also loses the closing quote, so a cut result is not a
    // valid JSON string.
    for (std::size_t i = 0; i < length && !out.cut; ++i) append(out, esc, json_escape(data[i], esc));
    put(out, '"');
}

void render_text(const record& rec, text_buffer& out) {
    if (rec.type == nullptr) {
        // An unknown payload of 12 bytes reads bytes[12]; only an empty one reads none.
        append(out, rec.length == 0 ? "none" : "bytes[");
        if (rec.length != 0) {
            append_unsigned(out, rec.length);
            append(out, "]");
        }
        return;
    }
    append(out, rec.type);
    put(out, '{');
    for (std::size_t i = 0; i < rec.count; ++i) {
        const field& f = rec.item[i];
        if (i > 0) put(out, ' ');
        append(out, f.name);
        put(out, '=');
        switch (f.type) {
            case value_type::number: append_unsigned(out, f.number); break;
            case value_type::string: append_quoted_text(out, f.data, f.size); break;
            // Neither data nor size is used, so not even the secret's length shows.
            case value_type::masked: append(out, "***"); break;
            case value_type::bytes: append_hex_bytes(out, f.data, f.size); break;
        }
    }
    if (rec.short_record) {
        // No separator is needed when not one field fitted: the braces then hold only short= and
        // the number of bytes given.
        if (rec.count > 0) put(out, ' ');
        append(out, "short=");
        append_unsigned(out, rec.length);
    }
    put(out, '}');
}

const char* record_type_name(const record& rec) {
    if (rec.type != nullptr) return rec.type;
    return rec.length != 0 ? "bytes" : "none";
}

void append_field_json(text_buffer& out, const field& f) {
    switch (f.type) {
        case value_type::number: append_unsigned(out, f.number); break;
        case value_type::string: append_quoted_json(out, f.data, f.size); break;
        case value_type::masked: append(out, "\"***\""); break;
        case value_type::bytes:
            put(out, '"');
            // Hex digits and the "..." mark need no JSON escaping, so they go between the quotes
            // directly.
            append_hex_bytes(out, f.data, f.size);
            put(out, '"');
            break;
    }
}

void render_json_members(const record& rec, text_buffer& out) {
    // The type member is always written, which lets each later member start with a comma. Type and
    // field names are not escaped here, so they must be plain text.
    append(out, R"("type":")");
    append(out, record_type_name(rec));
    put(out, '"');
    if (rec.type == nullptr) {
        if (rec.length != 0) {
            append(out, ",\"length\":");
            append_unsigned(out, rec.length);
        }
        return;
    }
    for (std::size_t i = 0; i < rec.count; ++i) {
        const field& f = rec.item[i];
        append(out, ",\"");
        append(out, f.name);
        append(out, "\":");
        append_field_json(out, f);
    }
    if (rec.short_record) {
        append(out, R"(,"short":true,"length":)");
        append_unsigned(out, rec.length);
    }
}

void render_json(const record& rec, text_buffer& out) {
    // Only a record with neither type nor bytes is null; an unknown payload still becomes an
    // object with its type "bytes" and its length.
    if (rec.type == nullptr && rec.length == 0) {
        append(out, "null");
        return;
    }
    put(out, '{');
    render_json_members(rec, out);
    // This brace is dropped after a cut, so a caller that needs valid JSON must check out.cut.
    put(out, '}');
}

}  // namespace snmpd::decode
