// Record bytes to named fields, on the library's record definitions.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "byte_order.hpp"
#include "constants.hpp"
#include "records.hpp"
#include "snmpd_client.h"
#include "snmpd_client_status.h"
#include "snmpd_decode.hpp"

namespace snmpd::decode {
namespace {

using namespace snmpd::frame;

// Turns raw record bytes into a list of named fields, and numbers into names. decode_request and
// decode_reply pick a decoder by transport function and opcode; the decoder builds a reader, which
// resets the output record and then appends one field per call, skipping those that lie past the
// given length. Fields point into the caller's bytes, so those must outlive the record. Names come
// from tables of this value and name pair, built from macro lists. secret_ranges separately tells
// where password bytes lie, for callers that handle the raw bytes.
struct named {
    std::int64_t value;
    const char* name;
};

// Linear search in which the first match wins, with null for an unknown value. The 64-bit key
// holds both signed and unsigned 32-bit values unchanged.
template <std::size_t N>
const char* find_name(const named (&table)[N], std::int64_t value) {
    const named* end = table + N;
    const named* found = std::find_if(table, end, [value](const named& n) { return n.value == value; });
    return found != end ? found->name : nullptr;
}

// NOLINTBEGIN(cppcoreguidelines-macro-usage): expands the one lists.
#define CONSTANT_NAME(constant) {constant, #constant},
// Each list entry becomes its value and its own spelling, so SNMP_OPC_FEATURE_REG is shown under
// exactly that name. Adding a constant to the list is enough to name it here.
constexpr named opcode_names[] = {SNMPD_DECODE_OPCODES(CONSTANT_NAME)};
constexpr named kind_names[] = {SNMPD_DECODE_KINDS(CONSTANT_NAME)};
constexpr named subcommand_names[] = {SNMPD_DECODE_SUBCOMMANDS(CONSTANT_NAME)};
#undef CONSTANT_NAME
#define FN_NAME(name, number) {number, #name},
constexpr named fn_names[] = {MTS_TRANSPORT_FUNCTIONS(FN_NAME)};
#undef FN_NAME
// NOLINTEND(cppcoreguidelines-macro-usage)

// Fills `out` from `bytes`, refusing to look at anything past `length`.
class reader {
public:
    // Wipes the record first, so it must be built before any field is added. A length below
    // record_size only sets short_record; the fields that still fit are decoded all the same.
    reader(record& out, const char* type, const void* bytes, std::size_t length, std::size_t record_size)
        : out_(out), bytes_(static_cast<const unsigned char*>(bytes)), length_(length) {
        out_ = record{};
        out_.type = type;
        out_.length = static_cast<std::uint32_t>(length);
        out_.short_record = length < record_size;
    }

    void number(const char* name, std::size_t offset) {
        if (fits(offset, 4)) add(name, value_type::number, load_be32(bytes_ + offset), offset, 0);
    }
    // A character field of `width` bytes: the text up to its first zero
    // byte, or the whole field when it holds none.
    void text(const char* name, std::size_t offset, std::size_t width) {
        // The full width must be present, even if the text would end earlier. A 32-byte field
        // starting with "abc" and a zero byte gives size 3; the terminator is not counted.
        if (!fits(offset, width)) return;
        const void* end = std::memchr(bytes_ + offset, 0, width);
        const std::size_t size =
            end != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(end) - (bytes_ + offset))
                           : width;
        add(name, value_type::string, 0, offset, size);
    }
    // Records that the field is there but keeps neither its bytes nor its text length: data is
    // null and size is 0.
    void masked(const char* name, std::size_t offset, std::size_t width) {
        if (fits(offset, width)) add(name, value_type::masked, 0, offset, 0);
    }
    void raw(const char* name, std::size_t offset, std::size_t size) {
        if (fits(offset, size)) add(name, value_type::bytes, 0, offset, size);
    }

private:
    [[nodiscard]] bool fits(std::size_t offset, std::size_t size) const {
        // Testing offset first keeps the subtraction from wrapping, and no sum is formed that
        // could overflow. With length 10, offset 8 and size 4, only 2 bytes remain, so the field
        // is refused.
        return offset <= length_ && size <= length_ - offset;
    }
    void add(const char* name, value_type type, std::uint32_t number, std::size_t offset, std::size_t size) {
        // Further fields are dropped without a sign once the record is full, so a decoder that
        // adds more than MAX_FIELDS loses its last ones.
        if (out_.count == MAX_FIELDS) return;
        field& f = out_.item[out_.count++];
        f.name = name;
        f.type = type;
        f.number = number;
        f.data = type == value_type::masked ? nullptr : bytes_ + offset;
        f.size = static_cast<std::uint32_t>(size);
    }

    record& out_;
    const unsigned char* bytes_;
    std::size_t length_;
};

// Leaves the type unset and the field list empty but keeps the length, so a caller can still
// report how many bytes there were.
void no_record(record& out, std::size_t length) {
    out = record{};
    out.length = static_cast<std::uint32_t>(length);
}

void feature_req(const void* bytes, std::size_t length, record& out) {
    reader r(out, "snmp_feature_req", bytes, length, sizeof(snmp_feature_req));
    r.text("name", offsetof(snmp_feature_req, name), sizeof snmp_feature_req::name);
    r.number("force", offsetof(snmp_feature_req, force));
}

// Requests and replies share one layout, and the subcommand word selects which body fields are
// read.
void daemon_req(const void* bytes, std::size_t length, record& out, bool reply) {
    reader r(out, reply ? "snmpd_req_reply" : "snmpd_req", bytes, length, sizeof(snmpd_req));
    r.number("subcommand", offsetof(snmpd_req, subcommand));
    // The switch reads the subcommand directly, outside the reader's bounds check, so it needs
    // this test of its own.
    if (length < 4) return;
    switch (load_be32(bytes)) {
        case SNMPD_REQ_PROTO_SAP_MAP:
            r.text("feature", offsetof(snmpd_req, body.sap_map.feature), sizeof proto_sap_map_fields::feature);
            r.text("tag", offsetof(snmpd_req, body.sap_map.tag), sizeof proto_sap_map_fields::tag);
            r.number("sap_id", offsetof(snmpd_req, body.sap_map.sap_id));
            break;
        case SNMPD_REQ_ASAP_MIB:
            r.text("mib_name", offsetof(snmpd_req, body.asap_mib.mib_name), sizeof asap_mib_fields::mib_name);
            break;
        case SNMPD_REQ_TRAP_STATUS:
            r.text("trap_group", offsetof(snmpd_req, body.trap.trap_group),
                   sizeof trap_status_fields::trap_group);
            r.text("trap_name", offsetof(snmpd_req, body.trap.trap_name), sizeof trap_status_fields::trap_name);
            // Only a reply shows the status: a complete trap request yields three fields, its
            // reply four.
            if (reply) r.number("trap_status", offsetof(snmpd_req, trap_status));
            break;
        default: break;
    }
}

void sys_info(const void* bytes, std::size_t length, record& out, bool reply) {
    reader r(out, reply ? "snmp_sys_info_reply" : "snmp_sys_info", bytes, length, sizeof(snmp_sys_info));
    r.number("info_type", offsetof(snmp_sys_info, info_type));
}

void user_passwd_req(const void* bytes, std::size_t length, record& out) {
    reader r(out, "snmp_user_passwd_req", bytes, length, sizeof(snmp_user_passwd_req));
    r.text("user_name", offsetof(snmp_user_passwd_req, user_name), sizeof snmp_user_passwd_req::user_name);
    r.masked("passwd1", offsetof(snmp_user_passwd_req, passwd1), sizeof snmp_user_passwd_req::passwd1);
    r.masked("passwd2", offsetof(snmp_user_passwd_req, passwd2), sizeof snmp_user_passwd_req::passwd2);
}

void role_user_req(const void* bytes, std::size_t length, record& out) {
    // The record's own length follows its name_len word.
    std::size_t record_size = ROLE_USER_FIXED_SIZE;
    // Without a complete head there is no name_len to read, and the fixed size alone decides
    // whether the record is short.
    if (length >= sizeof(snmp_role_user_req_head))
        record_size +=
            load_be32(static_cast<const unsigned char*>(bytes) + offsetof(snmp_role_user_req_head, name_len));
    reader r(out, "snmp_role_user_req", bytes, length, record_size);
    r.number("rec_type", offsetof(snmp_role_user_req_head, rec_type));
    r.number("name_len", offsetof(snmp_role_user_req_head, name_len));
    if (length > sizeof(snmp_role_user_req_head)) {
        const std::size_t available = length - sizeof(snmp_role_user_req_head);
        const std::size_t width = record_size - sizeof(snmp_role_user_req_head);
        // The smaller of the two widths is used, so a cut name is still shown instead of being
        // refused: with 6 bytes left of a 10-byte name area, the text covers those 6. Bytes past
        // the record's own end are left out.
        r.text("user_name", sizeof(snmp_role_user_req_head), available < width ? available : width);
    }
}

void conf_lock_req(const void* bytes, std::size_t length, record& out) {
    reader r(out, "snmpd_conf_lock_req", bytes, length, sizeof(snmpd_conf_lock_req));
    r.number("owner0", offsetof(snmpd_conf_lock_req, owner0));
    r.number("owner1", offsetof(snmpd_conf_lock_req, owner1));
    r.number("lock", offsetof(snmpd_conf_lock_req, lock));
}

void counter_cache_reply(const void* bytes, std::size_t length, record& out) {
    // Ties the payload size to the client's struct, since the offsets below are plain numbers.
    static_assert(sizeof(snmp_counter_cache_params) == COUNTER_CACHE_PAYLOAD);
    reader r(out, "counter_cache_reply", bytes, length, COUNTER_CACHE_PAYLOAD);
    r.number("value0", 0);
    r.number("value1", 4);
    r.number("value2", 8);
    r.number("value3", 12);
}

void change_time_reply(const void* bytes, std::size_t length, record& out) {
    // The daemon's own encoding, of the size its caller expects.
    reader r(out, "change_time_reply", bytes, length, 0);
    // Kept whole as one raw field; the record size of 0 given above means this reply is never
    // marked short.
    r.raw("change_time", 0, length);
}

void async_reply(const void* bytes, std::size_t length, record& out) {
    reader r(out, "async_reply", bytes, length, ASYNC_REPLY_MIN_SIZE);
    r.number("status", ASYNC_REPLY_STATUS_OFFSET);
}

}  // namespace

// read_packet relies on the null result to refuse unknown functions, so a new entry in the
// function list also widens what captures may hold.
const char* transport_fn_name(transport_fn fn) { return find_name(fn_names, static_cast<std::int64_t>(fn)); }

const char* opcode_name(std::uint32_t opcode) { return find_name(opcode_names, opcode); }
const char* kind_name(std::uint32_t kind) { return find_name(kind_names, kind); }
const char* subcommand_name(std::uint32_t subcommand) { return find_name(subcommand_names, subcommand); }
const char* status_name(std::int32_t status) { return snmp_status_name(status); }

const char* result_name(transport_fn fn, std::int32_t result) {
    // The other functions return a token, a size, or the heart-beat's flag.
    if (fn != transport_fn::cmi_req_resp && fn != transport_fn::cmi_send_request &&
        fn != transport_fn::mts_send && fn != transport_fn::mts_recv)
        return nullptr;
    // The same refusal value reads differently by call. For mts_send and mts_recv it falls through
    // to the ordinary status names.
    if (result == TRANSPORT_REFUSED) {
        if (fn == transport_fn::cmi_req_resp) return "NOT_DELIVERED";
        if (fn == transport_fn::cmi_send_request) return "NOT_SENT";
    }
    return status_name(result);
}

void decode_request(transport_fn fn, std::uint32_t opcode, std::uint32_t /*kind*/, const void* bytes,
                    std::size_t length, record& out) {
    if (bytes == nullptr || length == 0) return no_record(out, 0);
    // Only these two calls have their request bytes decoded; an mts_send payload keeps just its
    // length.
    if (fn != transport_fn::cmi_req_resp && fn != transport_fn::cmi_send_request) return no_record(out, length);
    switch (opcode) {
        case SNMP_OPC_FEATURE_REG: return feature_req(bytes, length, out);
        case SNMP_OPC_DAEMON_REQ: return daemon_req(bytes, length, out, false);
        case SNMP_OPC_SYS_INFO: return sys_info(bytes, length, out, false);
        case SNMP_OPC_USER_PASSWD: return user_passwd_req(bytes, length, out);
        case SNMP_OPC_ROLE_USER: return role_user_req(bytes, length, out);
        case SNMP_OPC_CONF_LOCK: return conf_lock_req(bytes, length, out);
        default: return no_record(out, length);
    }
}

// Unlike decode_request, a non-null buffer of length 0 still reaches a decoder, which then sets
// the type.
void decode_reply(transport_fn fn, std::uint32_t opcode, std::uint32_t kind, const void* bytes,
                  std::size_t length, record& out) {
    if (bytes == nullptr) return no_record(out, 0);
    if (fn == transport_fn::cmi_req_resp) {
        // The kind matters only for this opcode: a daemon reply buffer is decoded for a get, and
        // for other kinds keeps just its length.
        if (opcode == SNMP_OPC_DAEMON_REQ && kind == SNMP_OP_GET) return daemon_req(bytes, length, out, true);
        if (opcode == SNMP_OPC_SYS_INFO) return sys_info(bytes, length, out, true);
        return no_record(out, length);
    }
    if (fn != transport_fn::mts_recv) return no_record(out, length);
    switch (opcode) {
        case SNMP_OPC_COUNTER_CACHE_PARAMS: return counter_cache_reply(bytes, length, out);
        case SNMP_OPC_MGMT_CONF_CHANGE_TIME: return change_time_reply(bytes, length, out);
        // Any other opcode received is read as an asynchronous answer carrying a status word.
        default: return async_reply(bytes, length, out);
    }
}

// Writes at most capacity ranges to out and returns how many. Give room for two, or the second
// password's range is left out.
std::size_t secret_ranges(transport_fn fn, std::uint32_t opcode, std::size_t length, byte_range* out,
                          std::size_t capacity) {
    // Whatever call carries the record: the library's request, a message
    // sent with mts_send, a reply buffer, a received payload.
    if ((fn != transport_fn::cmi_req_resp && fn != transport_fn::cmi_send_request &&
         fn != transport_fn::mts_send && fn != transport_fn::mts_recv) ||
        opcode != SNMP_OPC_USER_PASSWD)
        return 0;
    const byte_range secrets[] = {
        {offsetof(snmp_user_passwd_req, passwd1), sizeof snmp_user_passwd_req::passwd1},
        {offsetof(snmp_user_passwd_req, passwd2), sizeof snmp_user_passwd_req::passwd2},
    };
    std::size_t n = 0;
    for (const byte_range& s : secrets) {
        // Stopping at the first range past the end needs the list to stay in ascending offset
        // order.
        if (n == capacity || s.offset >= length) break;
        const std::size_t room = length - s.offset;
        // A range is clipped to the bytes present. If a record ends 10 bytes into a longer
        // password, the range covers those 10, although the decoder lists no field for it.
        out[n++] = {s.offset, static_cast<std::uint32_t>(room < s.size ? room : s.size)};
    }
    return n;
}

}  // namespace snmpd::decode
