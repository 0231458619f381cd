/*
 * Turns one request or answer into one line of text or JSON, written into the caller's storage,
 * and returns its length. The record in the payload is decoded first, then either text_line or
 * json_members sets out the same facts in the same order. An answer is read with the help of the
 * request it answers, which supplies the opcode and operation kind. A second entry point makes the
 * line that reports how many lines were dropped. Nothing is kept between calls, so the storage,
 * the time and the event are all the caller's.
 */
#include "monitor.hpp"

#include "json_line.hpp"
#include "mts_sim_status.h"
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
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // out a new kind; a value outside the enum ends here.
    return "?";
}

// The transport's -1, the library's statuses and the daemon's own, by name.
const char* status_text(std::int32_t status) {
    // The first match wins: the transport's value, then the library's names, then the daemon's
    // own. A status that none of them knows still gives a printable "?".
    if (status == snmpd::frame::TRANSPORT_REFUSED) return "NOT_DELIVERED";
    if (const char* n = dec::status_name(status)) return n;  // success is the library's
    const char* n = mts_sim_own_status_name(status);
    return n != nullptr ? n : "?";
}

// The record an event carries, decoded; false when it carries none the
// decoder reads (heart-beats, control messages, acknowledgements).
bool decode_record(const event& e, dec::record& rec) {
    // Needs a message: monitor_line turns away an event without one before it calls this. The
    // result depends on the flag, the type and the request at hand; nothing here checks how the
    // decoding itself went.
    const mts_wire::message& m = *e.message;
    if ((m.flags & mts_wire::FLAG_PAYLOAD) == 0) return false;
    if (e.request) {
        switch (m.type) {
            case kind::req_resp:
                dec::decode_request(dec::transport_fn::cmi_req_resp, m.opcode, m.op_kind, m.payload,
                                    m.payload_length, rec);
                return true;
            case kind::send_request:
                dec::decode_request(dec::transport_fn::cmi_send_request, m.opcode, m.op_kind, m.payload,
                                    m.payload_length, rec);
                return true;
            case kind::send:
                dec::decode_request(dec::transport_fn::mts_send, m.opcode, m.op_kind, m.payload, m.payload_length,
                                    rec);
                return true;
            default: return false;
        }
    }
    // An answer's payload can't be read alone, since the opcode and operation kind passed to the
    // decoder are the request's. Without the request the line goes out with no record.
    if (e.answered == nullptr) return false;
    const mts_wire::message& q = *e.answered;
    if (m.type == kind::resp) {
        dec::decode_reply(dec::transport_fn::cmi_req_resp, q.opcode, q.op_kind, m.payload, m.payload_length, rec);
        return true;
    }
    if (m.type == kind::reply) {
        // A query's reply is read by its opcode, an asynchronous one by 0.
        const std::uint32_t opcode = q.type == kind::send ? q.opcode : 0;
        // For a reply to a send_request with opcode 40 the decoder is given 0, while the line
        // still names 40, which it takes from the request through named.
        dec::decode_reply(dec::transport_fn::mts_recv, opcode, q.op_kind, m.payload, m.payload_length, rec);
        return true;
    }
    return false;
}

// The opcode and operation kind a line names: the request's own, or for
// an answer those of the request it answers.
const mts_wire::message& named(const event& e) {
    // An answer whose request is not at hand stands for itself, so the reference is valid in
    // either case. It lives only as long as the event's messages.
    return e.request || e.answered == nullptr ? *e.message : *e.answered;
}

// Asked of the message that named returns. A resp without its request is none of these kinds, so
// its line leaves the opcode out instead of showing the answer's own field.
bool has_opcode(const mts_wire::message& n) {
    return n.type == kind::req_resp || n.type == kind::send_request || n.type == kind::send;
}

// Text shows the name in place of the number, and the number only when there is no name; the JSON
// line gives the number each time and adds the name when there is one.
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
    dec::append(out, "time_us=");
    dec::append_unsigned(out, static_cast<std::uint64_t>(now_us));
    dec::append(out, " pid=");
    dec::append_signed(out, e.pid);
    dec::append(out, e.request ? " -> " : " <- ");
    dec::append(out, kind_text(m.type));
    if (has_opcode(n)) {
        dec::append(out, " ");
        name_or_number(out, dec::opcode_name(n.opcode), n.opcode);
        // A send is shown by its opcode alone; the operation kind is left out here and in the JSON
        // members.
        if (n.type != kind::send) {
            dec::append(out, " ");
            name_or_number(out, dec::kind_name(n.op_kind), n.op_kind);
        }
    }
    dec::append(out, " token=");
    // Token and status come from the message itself, not from the request it answers.
    dec::append_unsigned(out, m.token);
    if (has_record) {
        dec::append(out, " ");
        dec::render_text(rec, out);
    }
    if (!e.request) {
        dec::append(out, " status=");
        // The cast keeps the bit pattern: a status of -1 is written as the 32 bits FFFFFFFF, where
        // the JSON member is the signed -1.
        dec::append_hex32(out, static_cast<std::uint32_t>(m.status));
        dec::append(out, " ");
        dec::append(out, status_text(m.status));
    }
}

// The status members are kept back room for, so that a record too long
// for the line costs only its own fields.
constexpr std::size_t STATUS_MEMBERS_ROOM = 96;

void json_members(dec::json_line& line, std::int64_t now_us, const event& e, bool has_record,
                  const dec::record& rec) {
    const mts_wire::message& m = *e.message;
    const mts_wire::message& n = named(e);
    dec::member_unsigned(line, "time_us", static_cast<std::uint64_t>(now_us));
    dec::member_signed(line, "pid", e.pid);
    dec::member_text(line, "dir", e.request ? "request" : "answer");
    dec::member_text(line, "kind", kind_text(m.type));
    if (has_opcode(n)) {
        dec::member_unsigned(line, "opcode", n.opcode);
        if (const char* name = dec::opcode_name(n.opcode)) dec::member_text(line, "opcode_name", name);
        if (n.type != kind::send) {
            dec::member_unsigned(line, "op_kind", n.op_kind);
            if (const char* name = dec::kind_name(n.op_kind)) dec::member_text(line, "op_kind_name", name);
        }
    }
    dec::member_unsigned(line, "token", m.token);
    if (has_record) {
        // Must come before the record is opened, as the record is what may use up the line. A
        // request has no status members to follow, so its record may take all the room.
        if (!e.request) dec::hold(line, STATUS_MEMBERS_ROOM);
        dec::open_object(line, "record");
        dec::record_members(line, rec);
        dec::close_object(line);
        // Gives the room back before the status members are written, since they are what it was
        // held for; for a request nothing was held and this changes nothing.
        dec::hold(line, 0);
    }
    if (!e.request) {
        dec::member_signed(line, "status", m.status);
        dec::member_text(line, "status_name", status_text(m.status));
    }
}

// Ends a text line with its newline, whatever was cut.
std::size_t end_text(dec::text_buffer& out) {
    // Writes two bytes past the text, so the buffer must have been set up one byte short of the
    // storage. With a length of at most MONITOR_LINE_MAX - 2, the newline and the terminator fall
    // on the last two bytes. The terminator is not counted in the result.
    std::size_t n = out.length;
    out.data[n++] = '\n';
    out.data[n] = '\0';
    return n;
}

}  // namespace

// The storage must hold MONITOR_LINE_MAX bytes. A result of 0 means there is no line, and the
// storage is then untouched.
std::size_t monitor_line(char* storage, monitor_format format, std::int64_t now_us, const event& e) {
    if (format == monitor_format::off || e.message == nullptr) return 0;
    dec::record rec{};
    // When this is false, rec stays as it was zeroed and neither writer looks at it.
    const bool has_record = decode_record(e, rec);
    if (format == monitor_format::json) {
        dec::json_line line{};
        dec::begin(line, storage, MONITOR_LINE_MAX);
        json_members(line, now_us, e, has_record, rec);
        return dec::finish(line);
    }
    dec::text_buffer out{};
    dec::init(out, storage, MONITOR_LINE_MAX - 1);  // the newline's room
    text_line(out, now_us, e, has_record, rec);
    return end_text(out);
}

// Takes no event, only the count. Any format other than json gets the text form, off included, so
// whether a line is wanted is for the caller to decide.
std::size_t dropped_line(char* storage, monitor_format format, std::int64_t now_us, std::uint64_t dropped) {
    if (format == monitor_format::json) {
        dec::json_line line{};
        dec::begin(line, storage, MONITOR_LINE_MAX);
        dec::member_unsigned(line, "time_us", static_cast<std::uint64_t>(now_us));
        dec::member_unsigned(line, "dropped_lines", dropped);
        return dec::finish(line);
    }
    dec::text_buffer out{};
    dec::init(out, storage, MONITOR_LINE_MAX - 1);
    dec::append(out, "time_us=");
    dec::append_unsigned(out, static_cast<std::uint64_t>(now_us));
    dec::append(out, " monitor: ");
    dec::append_unsigned(out, dropped);
    dec::append(out, " lines dropped, its reader lagged");
    return end_text(out);
}

}  // namespace snmpd_simd
