// The stand-in's call log through the one decoder, in the tracer's text.
#include <string>

#include "decoder_fn.hpp"
#include "key_value.hpp"
#include "mts_standin.hpp"
#include "snmpd_decode.hpp"

namespace mts_standin {
namespace {

namespace dc = snmpd::decode;

// An absent string goes out as a null pointer and an empty one as a real pointer, both with length
// 0, so kv_string can keep the two apart.
void text(dc::text_buffer& out, const char* key, const std::optional<std::string>& s) {
    if (!s) return dc::kv_string(out, key, nullptr, 0);
    dc::kv_string(out, key, s->data(), s->size());
}

}  // namespace

std::string describe(const call& c) {
    const dc::transport_fn f = detail::decoder_fn(c.function);
    char storage[2048];
    dc::text_buffer out{};
    dc::init(out, storage, sizeof storage);
    dc::append(out, dc::transport_fn_name(f));
    // These three calls carry an opcode and a payload; the flag is used here and again for the
    // decoded record further down.
    const bool request = f == dc::transport_fn::cmi_req_resp || f == dc::transport_fn::cmi_send_request ||
                         f == dc::transport_fn::mts_send;
    if (request) dc::kv_named(out, "opcode", c.opcode, dc::opcode_name(c.opcode));
    if (f == dc::transport_fn::cmi_req_resp || f == dc::transport_fn::cmi_send_request) {
        dc::kv_named(out, "kind", c.op_kind, dc::kind_name(c.op_kind));
        // Only cmi_req_resp can show "null" here; for cmi_send_request length_given is not
        // consulted and the number is printed.
        if (f == dc::transport_fn::cmi_req_resp && !c.length_given)
            dc::kv_word(out, "length", "null");
        else
            dc::kv_number(out, "length", c.length);
        text(out, "str1", c.str1);
        text(out, "str2", c.str2);
    } else if (f == dc::transport_fn::mts_send) {
        dc::kv_number(out, "length", c.length);
    }
    // A full destination wins over the bare sap, which only cmi_req_resp falls back to.
    if (c.dest) {
        dc::kv_hex(out, "node", c.dest->node);
        dc::kv_number(out, "sap", c.dest->sap);
    } else if (f == dc::transport_fn::cmi_req_resp) {
        dc::kv_number(out, "sap", c.sap);
    }
    if (f != dc::transport_fn::mts_rr_token_get && f != dc::transport_fn::mts_payload_get &&
        f != dc::transport_fn::mts_payload_size && f != dc::transport_fn::sysmgr_heartbeat)
        dc::kv_number(out, "handle", c.handle);
    if (f == dc::transport_fn::cmi_req_resp) dc::kv_number(out, "timeout", c.timeout);
    // Word 3 is the token that receives are matched by in the answering modes; without options the
    // key is left out, although the modes then use 0.
    if (f == dc::transport_fn::mts_recv && c.opts_given) dc::kv_number(out, "token", c.opts.word[3]);
    if (f == dc::transport_fn::sysmgr_heartbeat) dc::kv_number(out, "arg", c.heartbeat_arg);
    if (request) {
        // The log's copy of the payload: the caller's memory is gone by now.
        dc::record rec{};
        dc::decode_request(f, c.opcode, c.op_kind, c.payload.empty() ? nullptr : c.payload.data(),
                           c.payload.size(), rec);
        dc::kv_record(out, "request", rec);
    }
    if (f != dc::transport_fn::mts_drop) dc::kv_result(out, f, static_cast<std::int32_t>(c.result));
    // "none" means the caller gave a slot but got no buffer, for example because the request was
    // not delivered.
    if (f == dc::transport_fn::cmi_req_resp && c.response_slot_given)
        dc::kv_word(out, "reply", c.reply_buffer != nullptr ? "buffer" : "none");
    // This copies the bytes into the string before the local storage goes away.
    return {out.data, out.length};
}

}  // namespace mts_standin
