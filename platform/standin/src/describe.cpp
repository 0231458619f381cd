// The stand-in's call log through the one decoder, in the tracer's text.
#include <string>

#include "mts_standin.hpp"
#include "snmpd_decode.hpp"

namespace mts_standin {
namespace {

namespace dc = snmpd::decode;

dc::transport_fn decoder_fn(fn f) {
    switch (f) {
        case fn::cmi_req_resp: return dc::transport_fn::cmi_req_resp;
        case fn::cmi_send_request: return dc::transport_fn::cmi_send_request;
        case fn::mts_send: return dc::transport_fn::mts_send;
        case fn::mts_rr_token_get: return dc::transport_fn::mts_rr_token_get;
        case fn::mts_recv: return dc::transport_fn::mts_recv;
        case fn::mts_payload_get: return dc::transport_fn::mts_payload_get;
        case fn::mts_payload_size: return dc::transport_fn::mts_payload_size;
        case fn::mts_drop: return dc::transport_fn::mts_drop;
        case fn::sysmgr_heartbeat: return dc::transport_fn::sysmgr_heartbeat;
    }
    return dc::transport_fn::cmi_req_resp;
}

void named(dc::text_buffer& out, const char* key, std::uint32_t value, const char* name) {
    dc::append(out, " ");
    dc::append(out, key);
    dc::append(out, "=");
    if (name != nullptr) {
        dc::append(out, name);
        dc::append(out, "(");
    }
    dc::append_unsigned(out, value);
    if (name != nullptr) dc::append(out, ")");
}

void number(dc::text_buffer& out, const char* key, std::int64_t value) {
    dc::append(out, " ");
    dc::append(out, key);
    dc::append(out, "=");
    dc::append_signed(out, value);
}

void text(dc::text_buffer& out, const char* key, const std::optional<std::string>& s) {
    dc::append(out, " ");
    dc::append(out, key);
    dc::append(out, "=");
    if (!s) {
        dc::append(out, "null");
        return;
    }
    dc::append_quoted_text(out, reinterpret_cast<const unsigned char*>(s->data()), s->size());
}

}  // namespace

std::string describe(const call& c) {
    const dc::transport_fn f = decoder_fn(c.function);
    char storage[2048];
    dc::text_buffer out{};
    dc::init(out, storage, sizeof storage);
    dc::append(out, dc::transport_fn_name(f));
    const bool request = f == dc::transport_fn::cmi_req_resp || f == dc::transport_fn::cmi_send_request ||
                         f == dc::transport_fn::mts_send;
    if (request) named(out, "opcode", c.opcode, dc::opcode_name(c.opcode));
    if (f == dc::transport_fn::cmi_req_resp || f == dc::transport_fn::cmi_send_request) {
        named(out, "kind", c.op_kind, dc::kind_name(c.op_kind));
        if (f == dc::transport_fn::cmi_req_resp && !c.length_given)
            dc::append(out, " length=null");
        else
            number(out, "length", c.length);
        text(out, "str1", c.str1);
        text(out, "str2", c.str2);
    } else if (f == dc::transport_fn::mts_send) {
        number(out, "length", c.length);
    }
    if (c.dest) {
        dc::append(out, " node=");
        dc::append_hex32(out, c.dest->node);
        number(out, "sap", c.dest->sap);
    } else if (f == dc::transport_fn::cmi_req_resp) {
        number(out, "sap", c.sap);
    }
    if (f != dc::transport_fn::mts_rr_token_get && f != dc::transport_fn::mts_payload_get &&
        f != dc::transport_fn::mts_payload_size && f != dc::transport_fn::sysmgr_heartbeat)
        number(out, "handle", c.handle);
    if (f == dc::transport_fn::cmi_req_resp) number(out, "timeout", c.timeout);
    if (f == dc::transport_fn::mts_recv && c.opts_given) number(out, "token", c.opts.word[3]);
    if (f == dc::transport_fn::sysmgr_heartbeat) number(out, "arg", c.heartbeat_arg);
    if (request) {
        // The log's copy of the payload: the caller's memory is gone by now.
        dc::record rec{};
        dc::decode_request(f, c.opcode, c.op_kind, c.payload.empty() ? nullptr : c.payload.data(),
                           c.payload.size(), rec);
        dc::append(out, " request=");
        dc::render_text(rec, out);
    }
    if (f != dc::transport_fn::mts_drop) {
        dc::append(out, " result=");
        dc::append_signed(out, c.result);
        if (const char* name = dc::result_name(f, static_cast<std::int32_t>(c.result))) {
            dc::append(out, "(");
            dc::append(out, name);
            dc::append(out, ")");
        }
    }
    if (f == dc::transport_fn::cmi_req_resp && c.response_slot_given)
        dc::append(out, c.reply_buffer != nullptr ? " reply=buffer" : " reply=none");
    return std::string(out.data, out.length);
}

}  // namespace mts_standin
