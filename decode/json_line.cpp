// The bounded JSON line: each member rendered in place and taken back
// whole when it does not fit.
#include "json_line.hpp"

#include <cstring>

namespace snmpd::decode {
namespace {

constexpr char truncated_mark[] = "\"truncated\":true";
// What finish() may still write: a '}' per open object, ",", the mark,
// the newline and the terminator.
constexpr std::size_t CLOSE_RESERVE = JSON_LINE_MAX_DEPTH + 1 + (sizeof truncated_mark - 1) + 2;
static_assert(JSON_LINE_MIN_CAPACITY > CLOSE_RESERVE + 8);

// The bytes a member may end before.
std::size_t limit(const json_line& line) {
    const std::size_t keep = CLOSE_RESERVE + line.held;
    return line.capacity > keep ? line.capacity - keep : 0;
}

void raw(json_line& line, const char* text) {
    const std::size_t n = std::strlen(text);
    std::memcpy(line.data + line.length, text, n);
    line.length += n;
    line.data[line.length] = '\0';
}

// Writes ,"key": and the value `render` puts into a text buffer ending at
// the limit; takes it all back when the buffer was cut. True when kept.
template <class Render>
bool member(json_line& line, const char* key, Render render) {
    if (line.capacity == 0) return false;
    if (line.skipped > 0) return false;
    const std::size_t end = limit(line);
    if (line.length >= end) {
        line.truncated = true;
        return false;
    }
    // The text buffer never writes at or past its capacity.
    text_buffer out{line.data, end, line.length, false};
    if (!line.first[line.depth - 1]) append(out, ",");
    append(out, "\"");
    append(out, key);
    append(out, "\":");
    render(out);
    if (out.cut) {
        line.data[line.length] = '\0';
        line.truncated = true;
        return false;
    }
    line.length = out.length;
    line.first[line.depth - 1] = false;
    return true;
}

}  // namespace

void begin(json_line& line, char* storage, std::size_t capacity) {
    line = json_line{};
    line.data = storage;
    if (capacity < JSON_LINE_MIN_CAPACITY) {
        if (capacity > 0) storage[0] = '\0';
        return;
    }
    line.capacity = capacity;
    line.depth = 1;
    line.first[0] = true;
    raw(line, "{");
}

void hold(json_line& line, std::size_t bytes) { line.held = bytes; }

void member_unsigned(json_line& line, const char* key, std::uint64_t value) {
    member(line, key, [value](text_buffer& out) { append_unsigned(out, value); });
}

void member_signed(json_line& line, const char* key, std::int64_t value) {
    member(line, key, [value](text_buffer& out) { append_signed(out, value); });
}

void member_bool(json_line& line, const char* key, bool value) {
    member(line, key, [value](text_buffer& out) { append(out, value ? "true" : "false"); });
}

void member_thousandths(json_line& line, const char* key, std::uint64_t thousandths) {
    member(line, key, [thousandths](text_buffer& out) {
        append_unsigned(out, thousandths / 1000);
        const auto rest = static_cast<unsigned>(thousandths % 1000);
        const char digits[] = {'.', static_cast<char>('0' + rest / 100), static_cast<char>('0' + rest / 10 % 10),
                               static_cast<char>('0' + rest % 10)};
        append(out, digits, sizeof digits);
    });
}

void member_null(json_line& line, const char* key) {
    member(line, key, [](text_buffer& out) { append(out, "null"); });
}

void member_string(json_line& line, const char* key, const char* data, std::size_t length) {
    member(line, key, [data, length](text_buffer& out) {
        if (data == nullptr) return append(out, "null");
        append_quoted_json(out, reinterpret_cast<const unsigned char*>(data), length);
    });
}

void member_text(json_line& line, const char* key, const char* text) {
    member_string(line, key, text, text != nullptr ? std::strlen(text) : 0);
}

void open_object(json_line& line, const char* key) {
    if (line.capacity == 0) return;
    if (line.skipped > 0 || line.depth == JSON_LINE_MAX_DEPTH ||
        !member(line, key, [](text_buffer& out) { append(out, "{"); })) {
        ++line.skipped;
        line.truncated = true;
        return;
    }
    line.first[line.depth++] = true;
}

void close_object(json_line& line) {
    if (line.skipped > 0) {
        --line.skipped;
        return;
    }
    if (line.depth <= 1) return;  // the outer object closes in finish()
    --line.depth;
    raw(line, "}");  // kept back in the reserve since the opening
}

void record_members(json_line& line, const record& rec) {
    member_text(line, "type", record_type_name(rec));
    if (rec.type == nullptr) {
        if (rec.length != 0) member_unsigned(line, "length", rec.length);
        return;
    }
    for (std::size_t i = 0; i < rec.count; ++i) {
        const field& f = rec.item[i];
        member(line, f.name, [&f](text_buffer& out) { append_field_json(out, f); });
    }
    if (rec.short_record) {
        member_bool(line, "short", true);
        member_unsigned(line, "length", rec.length);
    }
}

void member_record(json_line& line, const char* key, const record& rec) {
    if (rec.type == nullptr && rec.length == 0) return member_null(line, key);
    open_object(line, key);
    record_members(line, rec);
    close_object(line);
}

std::size_t finish(json_line& line) {
    if (line.capacity == 0) return 0;
    while (line.skipped > 0 || line.depth > 1) close_object(line);
    if (line.truncated) {
        if (!line.first[0]) raw(line, ",");
        raw(line, truncated_mark);
    }
    raw(line, "}\n");
    return line.length;
}

}  // namespace snmpd::decode
