// The tracer's JSON format: one JSON line per call, with the same keys
// on every line.
#include "writer_support.hpp"

namespace snmpd::trace {
namespace {

using namespace snmpd::decode;
using namespace snmpd::capture;

const unsigned char* bytes_of(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

void json_key(text_buffer& out, const char* key) {
    append(out, ",\"");
    append(out, key);
    append(out, "\":");
}

void json_number_or_null(text_buffer& out, const char* key, bool present, std::int64_t value) {
    json_key(out, key);
    if (present)
        append_signed(out, value);
    else
        append(out, "null");
}

void json_name(text_buffer& out, const char* key, const char* name) {
    if (name == nullptr) return;
    json_key(out, key);
    append(out, "\"");
    append(out, name);
    append(out, "\"");
}

void json_string(text_buffer& out, const char* key, const char* s) {
    json_key(out, key);
    if (s == nullptr)
        append(out, "null");
    else
        append_quoted_json(out, bytes_of(s), string_size(s));
}

// A record's members, or when abridged only its type (a line too long
// for the buffer is written again that way).
void json_record_members(const record& rec, bool abridged, text_buffer& out) {
    if (!abridged) return render_json_members(rec, out);
    append(out, "\"type\":\"");
    append(out, rec.type != nullptr ? rec.type : rec.length != 0 ? "bytes" : "none");
    append(out, "\",\"abridged\":true");
}

void render_json_line(const event& e, const record& request, const record& reply, bool abridged,
                      text_buffer& out) {
    const std::uint32_t f = e.flags;
    append(out, "{\"ts_us\":");
    append_unsigned(out, e.ts_us);
    json_number_or_null(out, "pid", true, process_id());
    json_number_or_null(out, "tid", true, thread_id());
    json_key(out, "call");
    append(out, "\"");
    append(out, transport_fn_name(e.fn));
    append(out, "\"");
    json_number_or_null(out, "opcode", (f & HAS_OPCODE) != 0, e.opcode);
    json_number_or_null(out, "kind", (f & HAS_KIND) != 0, e.kind);
    json_number_or_null(out, "length", (f & HAS_LENGTH) != 0, e.length);
    json_number_or_null(out, "result", (f & HAS_RESULT) != 0, e.result);

    json_key(out, "record");
    append(out, "{");
    json_record_members(request, abridged, out);
    if (f & HAS_OPCODE) json_name(out, "opcode_name", opcode_name(e.opcode));
    if (f & HAS_KIND) json_name(out, "kind_name", kind_name(e.kind));
    if (f & HAS_RESULT) json_name(out, "result_name", result_name(e.fn, e.result));
    if (e.has_strings) {
        json_string(out, "str1", e.str1);
        json_string(out, "str2", e.str2);
    }
    if (f & HAS_DEST) {
        if (e.fn != transport_fn::cmi_req_resp) json_number_or_null(out, "node", true, e.node);
        json_number_or_null(out, "sap", true, e.sap);
    }
    if (f & HAS_HANDLE) json_number_or_null(out, "handle", true, e.handle);
    if (f & HAS_TIMEOUT) json_number_or_null(out, "timeout", true, e.timeout);
    if (f & HAS_TOKEN) json_number_or_null(out, "token", true, e.token);
    if (e.fn == transport_fn::cmi_req_resp) {
        json_key(out, "slot");
        append(out, (f & SLOT_GIVEN) ? "true" : "false");
    }
    if (e.fn == transport_fn::mts_send) {
        json_number_or_null(out, "arg7", true, e.arg7);
        json_number_or_null(out, "arg8", true, e.arg8);
    }
    if (e.fn == transport_fn::sysmgr_heartbeat) json_number_or_null(out, "arg", true, e.arg);
    append(out, "}");

    json_key(out, "reply");
    if (e.has_reply) {
        append(out, "{");
        json_record_members(reply, abridged, out);
        append(out, "}");
    } else {
        append(out, "null");
    }
    json_number_or_null(out, "elapsed_us", true, e.elapsed_us);
    append(out, "}\n");
}

}  // namespace

bool write_json(int fd, const event& e) {
    record request, reply;
    decode_records(e, request, reply);
    char storage[LINE_MAX];
    text_buffer line{};
    init(line, storage, sizeof storage);
    render_json_line(e, request, reply, false, line);
    if (line.cut) {
        init(line, storage, sizeof storage);
        render_json_line(e, request, reply, true, line);
    }
    return write_line(fd, line);
}

}  // namespace snmpd::trace
