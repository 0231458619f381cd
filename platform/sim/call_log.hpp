// A served request as a host of the simulated daemon records it, and its
// one rendering: the library function it came from, its record decoded by
// decode/ (secrets masked), and what became of it. The daemon process's
// call history (`snmpd-simctl calls`, `wait`) writes these lines; the
// in-process stand-in's call log answers in the same words with the same
// functions.
//
// A JSON line (write_call_json) has these keys, in this order, each
// present on every line unless said otherwise:
//   seq           the request's number in the host's history, from 1
//   time_us       when it arrived, in µs since the host started
//   pid           the client's process id (0: not known)
//   function      the library function that sends such a request
//                 ("snmp_register_feature", ...; "sysmgr_heartbeat"), or
//                 null for a request no library function sends
//   transport     the transport function: "cmi_req_resp",
//                 "cmi_send_request", "mts_send", "sysmgr_heartbeat"
//   opcode, opcode_name, op_kind, op_kind_name   (names null when none)
//   token         the request's token on its connection
//   length        the record's length as sent, in bytes
//   feature       the feature name the record carries (registrations,
//                 SAP maps); absent otherwise
//   record        the record decoded, as decode/ writes it ("type" and a
//                 member per field, passwords "***"); null for none. Only
//                 the first CALL_RECORD_KEPT bytes are kept: a longer
//                 record is decoded from those, with "short":true
//   outcome       "answered", "held" (by stall, not yet applied),
//                 "delayed" (applied, its answer waits out delay_ms),
//                 "lost" (applied, never answered), "not_delivered",
//                 "refused" (at a bound), "dropped" (held, and its client
//                 left)
//   status, status_name   the answer's status (answered and delayed
//                 requests; not_delivered: -1, refused: the error's);
//                 null otherwise
//   truncated     true when the line's buffer could not hold a member
//                 (json_line.hpp); absent otherwise
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "call_functions.hpp"  // CALL_FUNCTIONS, every name call_function gives
#include "command_line.hpp"
#include "snmpd_decode.hpp"

namespace sim_core {

// Bytes of a request's record a host keeps per call: every record the
// library sends but a password update's tail (4832) and long role names.
inline constexpr std::size_t CALL_RECORD_KEPT = 1032;
// A buffer this long holds any call's JSON line whole.
inline constexpr std::size_t CALL_LINE_MAX = 4096;

enum class call_outcome : std::uint8_t { answered, held, delayed, lost, not_delivered, refused, dropped };

const char* outcome_name(call_outcome o);

// One call, as a host keeps it; `record` points at the kept bytes (secrets
// already zeroed, see keep_record).
struct call_record {
    std::uint64_t seq = 0;
    std::int64_t time_us = 0;
    std::int32_t pid = 0;
    snmpd::decode::transport_fn transport = snmpd::decode::transport_fn::cmi_req_resp;
    std::uint32_t opcode = 0;
    std::uint32_t op_kind = 0;
    std::uint32_t token = 0;
    std::uint32_t length = 0;  // as sent
    const unsigned char* record = nullptr;
    std::uint32_t kept = 0;  // bytes at `record`, at most CALL_RECORD_KEPT
    call_outcome outcome = call_outcome::answered;
    bool has_status = false;
    std::int32_t status = 0;
};

// True when the call's answer carried a status (a held, lost or dropped
// request got no answer, whatever the daemon made of it inside), and its
// name then (null for none: a status without a name).
bool has_answer_status(const call_record& c);
const char* call_status_name(const call_record& c);

// Copies at most CALL_RECORD_KEPT bytes of a request's record into `out`
// with its secrets (the passwords) zeroed; returns how many. No secret is
// kept in the clear.
std::uint32_t keep_record(snmpd::decode::transport_fn transport, std::uint32_t opcode, const unsigned char* data,
                          std::size_t length, unsigned char (&out)[CALL_RECORD_KEPT]);

// The opcode a `wait CALL` names by number (decimal or 0x hex), or nullopt
// when CALL is not a number. Inline, as known_call: snmpd-simctl checks a
// CALL without the simulation.
inline std::optional<std::uint32_t> call_opcode(std::string_view call) {
    if (call.empty() || call.front() < '0' || call.front() > '9') return std::nullopt;
    const auto v = snmpd::host::parse_number(call, 0, UINT32_MAX);
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

// True when `call` names something a request can be: a name of
// CALL_FUNCTIONS, or an opcode the decoder knows. *near is then empty;
// otherwise the closest function name, or empty when none is close.
inline bool known_call(std::string_view call, std::string_view* near) {
    *near = {};
    if (const auto opcode = call_opcode(call)) return snmpd::decode::opcode_name(*opcode) != nullptr;
    if (std::ranges::find(CALL_FUNCTIONS, call) != std::end(CALL_FUNCTIONS)) return true;
    *near = snmpd::host::closest_name(call, CALL_FUNCTIONS);
    return false;
}

// The library function whose request this is, from the opcode, the
// operation kind, the transport function and the record (force, lock and
// subcommand fields); null for none.
const char* call_function(const call_record& c);

// What a fault rule may aim at in a request as it arrives: the function
// that made it (null: none), the feature name it carries (empty: none; a
// view into `data`), and the request itself, for rules naming its fields.
struct request_target {
    const char* function = nullptr;
    std::string_view feature;
    snmpd::decode::transport_fn transport = snmpd::decode::transport_fn::cmi_req_resp;
    std::uint32_t opcode = 0;
    std::uint32_t op_kind = 0;
    const unsigned char* data = nullptr;
    std::size_t length = 0;
};
request_target request_target_of(snmpd::decode::transport_fn transport, std::uint32_t opcode,
                                 std::uint32_t op_kind, const unsigned char* data, std::size_t length);
// The request as the call history would record it (the record read in
// place, up to CALL_RECORD_KEPT bytes): what the decoder and the history
// line's writer read.
call_record request_record(const request_target& request);

// The feature name the record carries, or empty.
std::string_view call_feature(const call_record& c);

// True when `c` is a request for `call` (a function's name, or an opcode
// in decimal or 0x hex) and, when `feature` is not empty, carries that
// feature name.
bool call_matches(const call_record& c, std::string_view call, std::string_view feature);

// The call as one JSON line, "\n" included, in out[0, returned); valid
// JSON whatever it holds. `capacity` of CALL_LINE_MAX holds any call whole.
std::size_t write_call_json(const call_record& c, char* out, std::size_t capacity);
// The same as one text line: "seq time_us pid=P function transport opcode
// op_kind token=T record outcome status", "\n" included.
std::size_t write_call_text(const call_record& c, char* out, std::size_t capacity);

}  // namespace sim_core
