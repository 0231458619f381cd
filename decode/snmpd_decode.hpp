// The one decoder of the daemon protocol for host tools: record bytes to
// named fields, names of opcodes, kinds, subcommands and statuses, and
// rendering as text or JSON. Beside it: json_string.hpp (the one JSON
// string escaper), key_value.hpp (the key=value pieces of a call line),
// json_line.hpp (a JSON line bounded to its buffer, always valid).
//
// It is written on the library's own record definitions (records.hpp,
// constants.hpp), so a layout is defined once. It allocates nothing, keeps
// no state, starts nothing and needs no C++ run time: the tracer preloaded
// into a feature uses it on the feature's own (possibly small) stack.
//
// Decoded fields point into the bytes they were decoded from; they live as
// long as those bytes. Bytes beyond the given length are never read: a
// record cut short is reported as `short_record`, with the fields that fit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mts_transport.h"

namespace snmpd::decode {

// The nine transport functions (mts_transport.h's list). The numbers are
// part of the tracer's capture format: never renumber.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the one list.
#define SNMPD_DECODE_TRANSPORT_FN(name, number) name = (number),
enum class transport_fn : std::uint8_t { MTS_TRANSPORT_FUNCTIONS(SNMPD_DECODE_TRANSPORT_FN) };
#undef SNMPD_DECODE_TRANSPORT_FN

// The opcodes, operation kinds and daemon-request subcommands that have a
// name, as X(CONSTANT) of snmpd::frame (constants.hpp): a name is its
// constant's spelling. The name functions below and the other copies (the
// Wireshark dissector's tables, checked by the suite) follow these lists.
// NOLINTBEGIN(cppcoreguidelines-macro-usage): the one list of each.
#define SNMPD_DECODE_OPCODES(X)       \
    X(SNMP_OPC_USER_PASSWD)           \
    X(SNMP_OPC_SYS_INFO)              \
    X(SNMP_OPC_MGMT_CONF_CHANGE_TIME) \
    X(SNMP_OPC_CONF_LOCK)             \
    X(SNMP_OPC_COUNTER_CACHE_PARAMS)  \
    X(SNMP_OPC_ROLE_USER)             \
    X(SNMP_OPC_FEATURE_REG)           \
    X(SNMP_OPC_DAEMON_REQ)
#define SNMPD_DECODE_KINDS(X) \
    X(SNMP_OP_GET)            \
    X(SNMP_OP_SET)            \
    X(SNMP_OP_DELETE)
#define SNMPD_DECODE_SUBCOMMANDS(X) \
    X(SNMPD_REQ_PROTO_SAP_MAP)      \
    X(SNMPD_REQ_TRAP_STATUS)        \
    X(SNMPD_REQ_ASAP_MIB)
// NOLINTEND(cppcoreguidelines-macro-usage)

// "cmi_req_resp", ...; null for a number that names no function.
const char* transport_fn_name(transport_fn fn);
// "SNMP_OPC_FEATURE_REG", ...; null for an opcode the library does not send.
const char* opcode_name(std::uint32_t opcode);
// "SNMP_OP_GET", "SNMP_OP_SET", "SNMP_OP_DELETE"; null otherwise.
const char* kind_name(std::uint32_t kind);
// "SNMPD_REQ_PROTO_SAP_MAP", ...; null otherwise.
const char* subcommand_name(std::uint32_t subcommand);
// The public header's name of a library status ("SNMP_STATUS_NOT_DELIVERED",
// ...), null for a value the library does not define.
const char* status_name(std::int32_t status);
// A transport function's result by name: -1 of cmi_req_resp is
// "NOT_DELIVERED", of cmi_send_request "NOT_SENT"; any other value of
// those two, mts_send and mts_recv as status_name. The other functions'
// results (a token, a size, the heart-beat's flag) have no name: null.
const char* result_name(transport_fn fn, std::int32_t result);

enum class value_type : std::uint8_t {
    number,  // `number`, an unsigned 32-bit word (big-endian in the record)
    string,  // `data`/`size`: the characters up to the first zero byte or the field's end
    masked,  // a secret: its bytes are never shown, only `***`
    bytes,   // `data`/`size`: raw bytes, shown in hex
};

struct field {
    const char* name;
    value_type type;
    std::uint32_t number;
    const unsigned char* data;
    std::uint32_t size;
};

inline constexpr std::size_t MAX_FIELDS = 8;

// A decoded record. `type` names it ("snmp_feature_req", "snmpd_req",
// "async_reply", ...), or is null when there is nothing to decode (no
// bytes, or a payload the decoder does not know).
struct record {
    const char* type;
    std::uint32_t length;  // the bytes given
    bool short_record;     // the bytes end before the record does
    std::size_t count;
    field item[MAX_FIELDS];
};

// The request payload of a call: for cmi_req_resp and cmi_send_request the
// record sent with `opcode` (`kind` is carried, not needed), for mts_send
// the query's payload (none from the library).
void decode_request(transport_fn fn, std::uint32_t opcode, std::uint32_t kind, const void* bytes,
                    std::size_t length, record& out);

// A reply: for cmi_req_resp the reply buffer of the request (`opcode`,
// `kind`); for a received message (fn mts_recv) the payload, with `opcode`
// the direct query it answers (3180, 1823) or 0 for the reply to an
// asynchronous request (the daemon's status at offset 8).
void decode_reply(transport_fn fn, std::uint32_t opcode, std::uint32_t kind, const void* bytes,
                  std::size_t length, record& out);

// A byte range of a record.
struct byte_range {
    std::uint32_t offset;
    std::uint32_t size;
};

// The secret bytes (the two passwords) of a payload carried with `opcode`
// by any call that carries one (cmi_req_resp, cmi_send_request, mts_send;
// mts_recv for a received payload, with the opcode of the query it
// answers), clipped to `length`: what a capture zeroes and a comparison
// ignores. Returns how
// many ranges were written (at most MAX_SECRET_RANGES, never more than
// `capacity`).
inline constexpr std::size_t MAX_SECRET_RANGES = 2;
std::size_t secret_ranges(transport_fn fn, std::uint32_t opcode, std::size_t length, byte_range* out,
                          std::size_t capacity);

// ---- Rendering ------------------------------------------------------------

// A fixed buffer that text is appended to. What does not fit is dropped,
// `cut` is set and the text ends in "..."; `data` is always zero-terminated
// (capacity must be at least 4).
struct text_buffer {
    char* data;
    std::size_t capacity;
    std::size_t length;
    bool cut;
};

void init(text_buffer& out, char* storage, std::size_t capacity);
void append(text_buffer& out, const char* text);
void append(text_buffer& out, const char* text, std::size_t length);
void append_unsigned(text_buffer& out, std::uint64_t value);
void append_signed(text_buffer& out, std::int64_t value);
void append_hex32(text_buffer& out, std::uint32_t value);  // 0x%08X
// Characters as a quoted text string: printable ASCII as is, '"' and '\'
// escaped, anything else as \xHH.
void append_quoted_text(text_buffer& out, const unsigned char* data, std::size_t length);
// Characters as a JSON string, through the one escaper (json_string.hpp):
// standard escapes, any other byte below 0x20 or above 0x7E as \u00HH.
void append_quoted_json(text_buffer& out, const unsigned char* data, std::size_t length);

// One field's value as JSON: a number, a quoted string, "***", or its
// bytes as a hex string.
void append_field_json(text_buffer& out, const field& f);
// What a record's "type" member says: its type, else "bytes" for a payload
// the decoder does not know, or "none".
const char* record_type_name(const record& rec);

// "snmp_feature_req{name=\"demo\" force=0}", "none" for a record without type.
void render_text(const record& rec, text_buffer& out);
// {"type":"snmp_feature_req","name":"demo","force":0}, "null" for a record
// without type; a record cut short carries "short":true.
void render_json(const record& rec, text_buffer& out);
// The object's members alone ("type":"snmp_feature_req","name":"demo",...),
// for a caller that adds members of its own; "type":"none" for a record
// without type or bytes.
void render_json_members(const record& rec, text_buffer& out);

}  // namespace snmpd::decode
