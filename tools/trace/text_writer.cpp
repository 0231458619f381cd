// The tracer's text format: one key=value line per call, through the
// decoder's key=value pieces.
#include "key_value.hpp"
#include "writer_support.hpp"

namespace snmpd::trace {
namespace {

using namespace snmpd::decode;
using namespace snmpd::capture;

// A key whose flag is clear is left out, where the JSON line writes some of them as null, so the
// set of keys varies from call to call.
void render_text_line(const event& e, const record& request, const record& reply, text_buffer& out) {
    const std::uint32_t f = e.flags;
    append(out, "snmpd-trace ts_us=");
    append_unsigned(out, e.ts_us);
    kv_number(out, "pid", process_id());
    kv_number(out, "tid", thread_id());
    append(out, " ");
    append(out, transport_fn_name(e.fn));
    if (has(f, HAS_OPCODE)) kv_named(out, "opcode", e.opcode, opcode_name(e.opcode));
    if (has(f, HAS_KIND)) kv_named(out, "kind", e.kind, kind_name(e.kind));
    if (has(f, HAS_LENGTH)) kv_number(out, "length", e.length);
    // Set in place of HAS_LENGTH when cmi_req_resp got no length pointer, so the key appears once
    // at most.
    if (has(f, LENGTH_NULL)) kv_word(out, "length", "null");
    if (e.has_strings) {
        kv_string(out, "str1", e.str1, string_size(e.str1));
        kv_string(out, "str2", e.str2, string_size(e.str2));
    }
    if (has(f, HAS_DEST)) {
        // cmi_req_resp takes a sap but no node, though its event carries HAS_DEST too.
        if (e.fn != transport_fn::cmi_req_resp) kv_hex(out, "node", e.node);
        kv_number(out, "sap", e.sap);
    }
    if (has(f, HAS_HANDLE)) kv_number(out, "handle", e.handle);
    if (has(f, HAS_TIMEOUT)) kv_number(out, "timeout", e.timeout);
    if (has(f, HAS_TOKEN)) kv_number(out, "token", e.token);
    if (e.fn == transport_fn::mts_send) {
        kv_number(out, "arg7", e.arg7);
        kv_number(out, "arg8", e.arg8);
    }
    if (e.fn == transport_fn::sysmgr_heartbeat) kv_number(out, "arg", e.arg);
    if (is_request(e.fn)) kv_record(out, "request", request);
    if (has(f, HAS_RESULT)) kv_result(out, e.fn, e.result);
    // A null payload still counts as a reply in the event, so this test must precede the general
    // one, which would print a record for it.
    if (e.fn == transport_fn::mts_payload_get && e.has_reply && e.reply == nullptr) {
        kv_word(out, "payload", "null");
    } else if (e.has_reply) {
        kv_record(out, "reply", reply);
    } else if (has(f, SLOT_GIVEN)) {
        // The caller gave a reply slot and the transport left it null; without a slot no reply key
        // is written.
        kv_word(out, "reply", "none");
    }
    kv_number(out, "elapsed_us", e.elapsed_us);
    append(out, "\n");
}

}  // namespace

bool write_text(int fd, const event& e) {
    record request;
    record reply;
    decode_records(e, request, reply);
    char storage[LINE_MAX];
    text_buffer line{};
    init(line, storage, sizeof storage);
    render_text_line(e, request, reply, line);
    // This store has no bounds check, so a cut line must leave at least one byte of storage free.
    if (line.cut) line.data[line.length++] = '\n';  // the cut mark replaced the newline
    return write_line(fd, line);
}

}  // namespace snmpd::trace
