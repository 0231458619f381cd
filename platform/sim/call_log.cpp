/*
 * Turns a recorded request into the names, feature and status it stands for, and into one JSON or
 * text line. The lookups and both writers start from a call_record and decode its kept bytes
 * afresh each time, so nothing is cached and the bytes must stay valid while a record is in use.
 * An arriving request takes the same path: request_target_of wraps it in a temporary record and
 * asks the same lookups. The JSON keys written here are read back by name when expectations are
 * checked, so renaming one changes both sides.
 */
#include "call_log.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "constants.hpp"
#include "exported_call.hpp"
#include "json_line.hpp"
#include "mts_sim_status.h"

namespace sim_core {
namespace {

namespace dec = snmpd::decode;
namespace frame = snmpd::frame;

dec::record decoded(const call_record& c) {
    dec::record rec{};
    // A heart-beat is not decoded; its record stays empty, with no type and no fields, which
    // callers must allow for.
    if (c.transport != dec::transport_fn::sysmgr_heartbeat)
        dec::decode_request(c.transport, c.opcode, c.op_kind, c.record, c.kept, rec);
    return rec;
}

// The result points into rec, so it must not outlive the record it was found in. Null means that
// the decoded request has no such field.
const dec::field* field_named(const dec::record& rec, const char* name) {
    for (std::size_t i = 0; i < rec.count; ++i)
        if (std::strcmp(rec.item[i].name, name) == 0) return &rec.item[i];
    return nullptr;
}

// The daemon's statuses by name (the transport's -1, the library's, the
// simulation's own).
const char* status_text(std::int32_t status) {
    if (status == frame::TRANSPORT_REFUSED) return "NOT_DELIVERED";
    if (const char* n = dec::status_name(status)) return n;
    return mts_sim_own_status_name(status);
}

}  // namespace

bool has_answer_status(const call_record& c) {
    // A set has_status is not enough, since these three outcomes left the client without an
    // answer. A delayed, refused or not delivered call passes when has_status is set. Both writers
    // ask here, so the two renderings agree on when a status is shown.
    return c.has_status && c.outcome != call_outcome::held && c.outcome != call_outcome::lost &&
           c.outcome != call_outcome::dropped;
}

const char* call_status_name(const call_record& c) {
    // Null has two meanings here, no answer or a status without a name; has_answer_status tells
    // them apart.
    return has_answer_status(c) ? status_text(c.status) : nullptr;
}

request_target request_target_of(dec::transport_fn transport, std::uint32_t opcode, std::uint32_t op_kind,
                                 const unsigned char* data, std::size_t length) {
    // Function and feature start empty because finding them needs a call_record, which is built
    // from the other members. The feature found is a view into data, so data must outlive the
    // target.
    request_target t{nullptr, {}, transport, opcode, op_kind, data, length};
    const call_record c = request_record(t);
    t.function = call_function(c);
    t.feature = call_feature(c);
    return t;
}

call_record request_record(const request_target& request) {
    call_record c;
    c.transport = request.transport;
    c.opcode = request.opcode;
    c.op_kind = request.op_kind;
    c.record = request.data;
    // Only the readable part is clipped, while length keeps the size as sent: a 4832-byte request
    // gives kept 1032 and length 4832. The bytes are not copied, and members not set here keep
    // their defaults, so the record has no status.
    c.kept = static_cast<std::uint32_t>(std::min(request.length, CALL_RECORD_KEPT));
    c.length = static_cast<std::uint32_t>(request.length);
    return c;
}

const char* outcome_name(call_outcome o) {
    switch (o) {
        case call_outcome::answered: return "answered";
        case call_outcome::held: return "held";
        case call_outcome::delayed: return "delayed";
        case call_outcome::lost: return "lost";
        case call_outcome::not_delivered: return "not_delivered";
        case call_outcome::refused: return "refused";
        case call_outcome::dropped: return "dropped";
    }
    // Reached only for a value outside the enumeration. Leaving out a default case lets compilers
    // warn when an outcome is added without a name.
    return "?";
}

std::uint32_t keep_record(dec::transport_fn transport, std::uint32_t opcode, const unsigned char* data,
                          std::size_t length, unsigned char (&out)[CALL_RECORD_KEPT]) {
    const std::size_t kept = length < CALL_RECORD_KEPT ? length : CALL_RECORD_KEPT;
    // kept is 0 for a call without a payload (data may be null then).
    // cppcheck-suppress knownConditionTrueFalse
    if (kept != 0) std::memcpy(out, data, kept);
    dec::byte_range secrets[dec::MAX_SECRET_RANGES];
    // The ranges are asked for the kept size, not the sent one, because only the copied bytes are
    // there to be zeroed. Zeroing must follow the copy, which would otherwise bring the passwords
    // back. The caller's data is left unchanged, and bytes of out past the returned count are not
    // written.
    const std::size_t n = dec::secret_ranges(transport, opcode, kept, secrets, std::size(secrets));
    for (std::size_t i = 0; i < n; ++i) std::memset(out + secrets[i].offset, 0, secrets[i].size);
    return static_cast<std::uint32_t>(kept);
}

// The decoder's one table of which export sends which request.
const char* call_function(const call_record& c) {
    // Answered before decoding, as a heart-beat has no record to tell its function from. The same
    // spelling stands in CALL_FUNCTIONS and in the expectation check that sets heart-beats aside,
    // so the three must change together.
    if (c.transport == dec::transport_fn::sysmgr_heartbeat) return "sysmgr_heartbeat";
    return dec::exported_call_name(c.transport, c.opcode, c.op_kind, decoded(c));
}

std::string_view call_feature(const call_record& c) {
    const dec::record rec = decoded(c);
    if (rec.type == nullptr) return {};
    const dec::field* f = nullptr;
    // The two request types carry the feature under different field names, so the type has to be
    // checked before the lookup. Other types give an empty view.
    if (std::strcmp(rec.type, "snmp_feature_req") == 0)
        f = field_named(rec, "name");
    else if (std::strcmp(rec.type, "snmpd_req") == 0)
        f = field_named(rec, "feature");
    if (f == nullptr || f->type != dec::value_type::string) return {};
    // The view is bounded by its size and should not be read as a terminated string. It refers to
    // the request's bytes, not to the local decoded record.
    return {reinterpret_cast<const char*>(f->data), f->size};
}

bool call_matches(const call_record& c, std::string_view call, std::string_view feature) {
    if (call.empty()) return false;
    // A leading digit settles that call is an opcode, with no second try as a name. Opcodes
    // compare by value here, so 16 and 0x10 select the same requests, whereas an expectation's
    // opcode is compared as text.
    if (call.front() >= '0' && call.front() <= '9') {
        const auto opcode = call_opcode(call);
        if (!opcode || *opcode != c.opcode) return false;
    } else {
        const char* f = call_function(c);
        if (f == nullptr || call != f) return false;
    }
    return feature.empty() || call_feature(c) == feature;
}

std::size_t write_call_json(const call_record& c, char* out, std::size_t capacity) {
    dec::json_line line{};
    dec::begin(line, out, capacity);
    dec::member_unsigned(line, "seq", c.seq);
    dec::member_signed(line, "time_us", c.time_us);
    dec::member_signed(line, "pid", c.pid);
    dec::member_text(line, "function", call_function(c));
    dec::member_text(line, "transport", dec::transport_fn_name(c.transport));
    dec::member_unsigned(line, "opcode", c.opcode);
    dec::member_text(line, "opcode_name", dec::opcode_name(c.opcode));
    dec::member_unsigned(line, "op_kind", c.op_kind);
    dec::member_text(line, "op_kind_name", dec::kind_name(c.op_kind));
    dec::member_unsigned(line, "token", c.token);
    dec::member_unsigned(line, "length", c.length);
    const std::string_view feature = call_feature(c);
    if (!feature.empty()) dec::member_string(line, "feature", feature.data(), feature.size());
    // The outcome and status stay whatever the record takes.
    dec::hold(line, 96);
    dec::member_record(line, "record", decoded(c));
    // Ends the reservation made before the record, so that the outcome and status members can use
    // the room kept for them.
    dec::hold(line, 0);
    dec::member_text(line, "outcome", outcome_name(c.outcome));
    if (has_answer_status(c)) {
        dec::member_signed(line, "status", c.status);
        dec::member_text(line, "status_name", status_text(c.status));
    } else {
        // Both keys are written even without an answer, so a reader can count on finding them and
        // gets null rather than an absent field.
        dec::member_null(line, "status");
        dec::member_null(line, "status_name");
    }
    return dec::finish(line);
}

std::size_t write_call_text(const call_record& c, char* out, std::size_t capacity) {
    dec::text_buffer t{};
    dec::init(t, out, capacity);
    dec::append_unsigned(t, c.seq);
    dec::append(t, " ");
    dec::append_signed(t, c.time_us);
    dec::append(t, " pid=");
    dec::append_signed(t, c.pid);
    dec::append(t, " ");
    const char* f = call_function(c);
    // The dash keeps the column filled for a request that no library function sends, so later
    // words do not move up.
    dec::append(t, f != nullptr ? f : "-");
    dec::append(t, " ");
    dec::append(t, dec::transport_fn_name(c.transport));
    const char* op = dec::opcode_name(c.opcode);
    // A heart-beat's opcode and record are left out of the text line, though the JSON line still
    // has both keys.
    if (c.transport != dec::transport_fn::sysmgr_heartbeat) {
        dec::append(t, " ");
        if (op != nullptr)
            dec::append(t, op);
        else
            dec::append_unsigned(t, c.opcode);
    }
    const char* kind = dec::kind_name(c.op_kind);
    if (kind != nullptr) {
        dec::append(t, " ");
        dec::append(t, kind);
    }
    dec::append(t, " token=");
    dec::append_unsigned(t, c.token);
    if (c.transport != dec::transport_fn::sysmgr_heartbeat) {
        dec::append(t, " ");
        dec::render_text(decoded(c), t);
    }
    dec::append(t, " ");
    dec::append(t, outcome_name(c.outcome));
    if (has_answer_status(c)) {
        dec::append(t, " status=");
        // The cast keeps the bit pattern, so a status of -1 is shown as thirty-two set bits and
        // not with a minus sign.
        dec::append_hex32(t, static_cast<std::uint32_t>(c.status));
        const char* n = status_text(c.status);
        if (n != nullptr) {
            dec::append(t, " ");
            dec::append(t, n);
        }
    }
    // The line ends whatever was cut.
    if (t.length + 1 < t.capacity) {
        // Taken when the newline and the terminator both fit: with capacity 10 and length 8 they
        // go to places 8 and 9, and 9 is returned.
        t.data[t.length++] = '\n';
        t.data[t.length] = '\0';
    } else if (t.capacity >= 2) {
        // With no room left, the last text byte gives way: capacity 10 and length 9 also end with
        // the newline at place 8 and return 9. A capacity below 2 cannot hold both bytes, so the
        // buffer is left as it is.
        t.data[t.capacity - 2] = '\n';
        t.data[t.capacity - 1] = '\0';
        t.length = t.capacity - 1;
    }
    return t.length;
}

}  // namespace sim_core
