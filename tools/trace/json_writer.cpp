// The tracer's JSON format: one JSON line per call, with the same keys on
// every line, through the decoder's bounded JSON line. A line too long for
// the buffer is written again with its records abridged to their type;
// one that still does not fit (strings full of escaped bytes) leaves out
// the members that do not, and says "truncated":true. Every line is valid
// JSON and ends in a newline.
#include "json_line.hpp"
#include "writer_support.hpp"

namespace snmpd::trace {
namespace {

using namespace snmpd::decode;
using namespace snmpd::capture;

// Room the record's members leave for the reply and elapsed_us that follow
// (an abridged reply: ,"reply":{"type":"snmp_sys_info_reply","abridged":true}),
// and the reply leaves for elapsed_us (,"elapsed_us":4294967295).
constexpr std::size_t ROOM_AFTER_RECORD = 96;
constexpr std::size_t ROOM_AFTER_REPLY = 32;

void number_or_null(json_line& line, const char* key, bool present, std::int64_t value) {
    if (present)
        member_signed(line, key, value);
    else
        member_null(line, key);
}

void name_if_known(json_line& line, const char* key, const char* name) {
    if (name != nullptr) member_text(line, key, name);
}

void call_string(json_line& line, const char* key, const char* s) { member_string(line, key, s, string_size(s)); }

// A record's members, or when abridged only its type.
void record_members_of(json_line& line, const record& rec, bool abridged) {
    if (!abridged) return record_members(line, rec);
    member_text(line, "type", record_type_name(rec));
    member_bool(line, "abridged", true);
}

void render_json_line(const event& e, const record& request, const record& reply, bool abridged,
                      json_line& line) {
    const std::uint32_t f = e.flags;
    member_unsigned(line, "ts_us", e.ts_us);
    member_unsigned(line, "pid", process_id());
    member_unsigned(line, "tid", thread_id());
    member_text(line, "call", transport_fn_name(e.fn));
    number_or_null(line, "opcode", has(f, HAS_OPCODE), e.opcode);
    number_or_null(line, "kind", has(f, HAS_KIND), e.kind);
    number_or_null(line, "length", has(f, HAS_LENGTH), e.length);
    number_or_null(line, "result", has(f, HAS_RESULT), e.result);

    hold(line, ROOM_AFTER_RECORD);
    open_object(line, "record");
    record_members_of(line, request, abridged);
    if (has(f, HAS_OPCODE)) name_if_known(line, "opcode_name", opcode_name(e.opcode));
    if (has(f, HAS_KIND)) name_if_known(line, "kind_name", kind_name(e.kind));
    if (has(f, HAS_RESULT)) name_if_known(line, "result_name", result_name(e.fn, e.result));
    if (e.has_strings) {
        call_string(line, "str1", e.str1);
        call_string(line, "str2", e.str2);
    }
    if (has(f, HAS_DEST)) {
        if (e.fn != transport_fn::cmi_req_resp) member_unsigned(line, "node", e.node);
        member_unsigned(line, "sap", e.sap);
    }
    if (has(f, HAS_HANDLE)) member_signed(line, "handle", e.handle);
    if (has(f, HAS_TIMEOUT)) member_unsigned(line, "timeout", e.timeout);
    if (has(f, HAS_TOKEN)) member_unsigned(line, "token", e.token);
    if (e.fn == transport_fn::cmi_req_resp) member_bool(line, "slot", has(f, SLOT_GIVEN));
    if (e.fn == transport_fn::mts_send) {
        member_unsigned(line, "arg7", e.arg7);
        member_unsigned(line, "arg8", e.arg8);
    }
    if (e.fn == transport_fn::sysmgr_heartbeat) member_signed(line, "arg", e.arg);
    close_object(line);

    hold(line, ROOM_AFTER_REPLY);
    if (e.has_reply) {
        open_object(line, "reply");
        record_members_of(line, reply, abridged);
        close_object(line);
    } else {
        member_null(line, "reply");
    }
    hold(line, 0);
    member_unsigned(line, "elapsed_us", e.elapsed_us);
}

}  // namespace

bool write_json(int fd, const event& e) {
    record request;
    record reply;
    decode_records(e, request, reply);
    char storage[LINE_MAX];
    json_line line{};
    begin(line, storage, sizeof storage);
    render_json_line(e, request, reply, false, line);
    if (line.truncated) {
        begin(line, storage, sizeof storage);
        render_json_line(e, request, reply, true, line);
    }
    iovec iov{storage, finish(line)};
    return write_all(fd, &iov, 1);
}

}  // namespace snmpd::trace
