#include "monitor.hpp"

#include "sim_daemon.hpp"
#include "snmpd_decode.hpp"

namespace snmpd_simd {
namespace {

namespace dec = snmpd::decode;
using mts_wire::kind;

const char* kind_text(kind k) {
    switch (k) {
        case kind::req_resp: return "req_resp";
        case kind::resp: return "resp";
        case kind::send_request: return "send_request";
        case kind::send: return "send";
        case kind::ack: return "ack";
        case kind::reply: return "reply";
        case kind::heartbeat: return "heartbeat";
        case kind::heartbeat_ack: return "heartbeat_ack";
        case kind::control: return "control";
        case kind::control_reply: return "control_reply";
        case kind::error: return "error";
    }
    return "?";
}

// The transport's -1, the library's statuses and the daemon's own, by name.
const char* status_text(std::int32_t status) {
    if (status == snmpd::frame::TRANSPORT_REFUSED) return "NOT_DELIVERED";
    if (const char* n = dec::status_name(status)) return n;  // success is the library's
    const char* n = mts_sim_own_status_name(status);
    return n != nullptr ? n : "?";
}

// The record an event carries, decoded; false when it carries none the
// decoder reads (heart-beats, control messages, acknowledgements).
bool decode_record(const event& e, dec::record& rec) {
    const mts_wire::message& m = *e.message;
    if ((m.flags & mts_wire::FLAG_PAYLOAD) == 0) return false;
    if (e.request) {
        switch (m.type) {
            case kind::req_resp:
                dec::decode_request(dec::transport_fn::cmi_req_resp, m.opcode, m.op_kind, m.payload,
                                    m.payload_length, rec);
                return true;
            case kind::send_request:
                dec::decode_request(dec::transport_fn::cmi_send_request, m.opcode, m.op_kind,
                                    m.payload, m.payload_length, rec);
                return true;
            case kind::send:
                dec::decode_request(dec::transport_fn::mts_send, m.opcode, m.op_kind, m.payload,
                                    m.payload_length, rec);
                return true;
            default: return false;
        }
    }
    if (e.answered == nullptr) return false;
    const mts_wire::message& q = *e.answered;
    if (m.type == kind::resp) {
        dec::decode_reply(dec::transport_fn::cmi_req_resp, q.opcode, q.op_kind, m.payload,
                          m.payload_length, rec);
        return true;
    }
    if (m.type == kind::reply) {
        // A query's reply is read by its opcode, an asynchronous one by 0.
        const std::uint32_t opcode = q.type == kind::send ? q.opcode : 0;
        dec::decode_reply(dec::transport_fn::mts_recv, opcode, q.op_kind, m.payload,
                          m.payload_length, rec);
        return true;
    }
    return false;
}

// The opcode and operation kind a line names: the request's own, or for
// an answer those of the request it answers.
const mts_wire::message& named(const event& e) {
    return e.request || e.answered == nullptr ? *e.message : *e.answered;
}

void name_or_number(dec::text_buffer& out, const char* name, std::uint32_t value) {
    if (name != nullptr) {
        dec::append(out, name);
    } else {
        dec::append_unsigned(out, value);
    }
}

void text_line(dec::text_buffer& out, std::int64_t now_us, const event& e, bool has_record,
               const dec::record& rec) {
    const mts_wire::message& m = *e.message;
    const mts_wire::message& n = named(e);
    dec::append_unsigned(out, static_cast<std::uint64_t>(now_us));
    dec::append(out, " pid=");
    dec::append_signed(out, e.pid);
    dec::append(out, e.request ? " -> " : " <- ");
    dec::append(out, kind_text(m.type));
    const bool has_opcode = n.type == kind::req_resp || n.type == kind::send_request ||
                            n.type == kind::send;
    if (has_opcode) {
        dec::append(out, " ");
        name_or_number(out, dec::opcode_name(n.opcode), n.opcode);
        if (n.type != kind::send) {
            dec::append(out, " ");
            name_or_number(out, dec::kind_name(n.op_kind), n.op_kind);
        }
    }
    dec::append(out, " token=");
    dec::append_unsigned(out, m.token);
    if (has_record) {
        dec::append(out, " ");
        dec::render_text(rec, out);
    }
    if (!e.request) {
        dec::append(out, " status=");
        dec::append_hex32(out, static_cast<std::uint32_t>(m.status));
        dec::append(out, " ");
        dec::append(out, status_text(m.status));
    }
}

void json_line(dec::text_buffer& out, std::int64_t now_us, const event& e, bool has_record,
               const dec::record& rec) {
    const mts_wire::message& m = *e.message;
    const mts_wire::message& n = named(e);
    dec::append(out, "{\"time_us\":");
    dec::append_unsigned(out, static_cast<std::uint64_t>(now_us));
    dec::append(out, ",\"pid\":");
    dec::append_signed(out, e.pid);
    dec::append(out, e.request ? ",\"dir\":\"request\",\"kind\":\"" : ",\"dir\":\"answer\",\"kind\":\"");
    dec::append(out, kind_text(m.type));
    dec::append(out, "\"");
    if (n.type == kind::req_resp || n.type == kind::send_request || n.type == kind::send) {
        dec::append(out, ",\"opcode\":");
        dec::append_unsigned(out, n.opcode);
        if (const char* name = dec::opcode_name(n.opcode)) {
            dec::append(out, ",\"opcode_name\":\"");
            dec::append(out, name);
            dec::append(out, "\"");
        }
        if (n.type != kind::send) {
            dec::append(out, ",\"op_kind\":");
            dec::append_unsigned(out, n.op_kind);
            if (const char* name = dec::kind_name(n.op_kind)) {
                dec::append(out, ",\"op_kind_name\":\"");
                dec::append(out, name);
                dec::append(out, "\"");
            }
        }
    }
    dec::append(out, ",\"token\":");
    dec::append_unsigned(out, m.token);
    if (has_record) {
        dec::append(out, ",\"record\":");
        dec::render_json(rec, out);
    }
    if (!e.request) {
        dec::append(out, ",\"status\":");
        dec::append_signed(out, m.status);
        dec::append(out, ",\"status_name\":\"");
        dec::append(out, status_text(m.status));
        dec::append(out, "\"");
    }
    dec::append(out, "}");
}

}  // namespace

void monitor_line(std::FILE* to, monitor_format format, std::int64_t now_us, const event& e) {
    if (format == monitor_format::off || e.message == nullptr) return;
    dec::record rec{};
    const bool has_record = decode_record(e, rec);
    static char storage[8192];
    dec::text_buffer out{};
    dec::init(out, storage, sizeof storage);
    if (format == monitor_format::json) {
        json_line(out, now_us, e, has_record, rec);
    } else {
        text_line(out, now_us, e, has_record, rec);
    }
    std::fputs(out.data, to);
    std::fputc('\n', to);
    std::fflush(to);
}

}  // namespace snmpd_simd
