#include "request_fields.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "byte_order.hpp"
#include "constants.hpp"
#include "snmpd_decode.hpp"

namespace sim_core {
namespace {

namespace dec = snmpd::decode;
namespace frame = snmpd::frame;

// The keys of a history line that describe the request itself; the
// others (seq, time_us, pid, token, outcome, status, ...) say what became
// of it or where it came from.
constexpr request_field line_fields[] = {
    {"feature", false}, {"kind", false},        {"op_kind", true},    {"op_kind_name", false},
    {"opcode", true},   {"opcode_name", false}, {"transport", false}, {"length", true},
};

void add(std::vector<request_field>& out, request_field f) {
    const bool known =
        std::any_of(out.begin(), out.end(), [&f](const request_field& k) { return k.name == f.name; });
    if (!known) out.push_back(f);
}

void add_record(std::vector<request_field>& out, std::uint32_t opcode, const unsigned char* bytes,
                std::size_t length) {
    dec::record rec{};
    dec::decode_request(dec::transport_fn::cmi_req_resp, opcode, 0, bytes, length, rec);
    if (rec.type == nullptr) return;
    add(out, {"type", false});
    for (std::size_t i = 0; i < rec.count; ++i) {
        const dec::field& f = rec.item[i];
        // A secret reads "***" whatever it holds: nothing to aim at.
        if (f.type == dec::value_type::masked) continue;
        add(out, {f.name, f.type == dec::value_type::number});
    }
}

}  // namespace

const json_value* call_field(const json_value& call, std::string_view name) {
    if (const json_value* record = call.member("record");
        record != nullptr && record->kind == json_value::type::object) {
        if (const json_value* v = record->member(name)) return v;
    }
    return call.member(name == "kind" ? std::string_view("op_kind_name") : name);
}

std::vector<request_field> request_fields() {
    // The decoder's own reading of a record of each request the library
    // sends (a daemon request's fields follow its subcommand): no second
    // list of field names to drift from it.
    std::vector<request_field> out;
    unsigned char zeros[CALL_RECORD_KEPT] = {};
    // NOLINTBEGIN(cppcoreguidelines-macro-usage): expands the decoder's lists.
#define SIM_REQUEST_RECORD(opcode) add_record(out, frame::opcode, zeros, sizeof zeros);
    SNMPD_DECODE_OPCODES(SIM_REQUEST_RECORD)
#undef SIM_REQUEST_RECORD
#define SIM_DAEMON_REQUEST(subcommand)           \
    frame::store_be32(zeros, frame::subcommand); \
    add_record(out, frame::SNMP_OPC_DAEMON_REQ, zeros, sizeof zeros);
    SNMPD_DECODE_SUBCOMMANDS(SIM_DAEMON_REQUEST)
#undef SIM_DAEMON_REQUEST
    // NOLINTEND(cppcoreguidelines-macro-usage)
    for (const request_field& f : line_fields) add(out, f);
    return out;
}

json_value request_line(const request_target& request) {
    const call_record c = request_record(request);
    std::string line(CALL_LINE_MAX, '\0');
    line.resize(write_call_json(c, line.data(), line.size()));
    auto parsed = parse_json(line, nullptr);
    return parsed ? std::move(*parsed) : json_value{};
}

}  // namespace sim_core
