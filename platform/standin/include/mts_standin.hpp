// mts_standin.hpp - the message transport stand-in for development hosts.
//
// libmts_standin.so defines the nine transport functions of
// mts_transport.h, so that the snmpd client library and the features built
// on it run on any Linux host. This header is its C++ control surface:
// a program scripts what the transport answers and inspects every call
// that reached it.
//
// Modes: the stand-in starts as a simulated daemon (mts_sim.hpp, mts_sim.h),
// which keeps state and answers like snmpd. reset() and every push_* and
// set_default_* switch it to scripted mode; mts_sim::reset() switches back.
//
// Scripting: each push_* queues one answer for the next call of that
// function; a call with an empty queue gets the default answer (result 0,
// no reply buffer, no payload, a fresh non-zero token). Every call is
// logged with all its arguments and a byte copy of its request payload
// taken at call time; every mts_drop is logged with the message it
// released. All functions here and all nine transport functions may be
// called from several threads at once.
//
// C++17 or later (the CMake target snmpd_client::mts_standin asks for it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mts_sim_status.h"
#include "mts_transport.h"

namespace mts_standin {

using bytes = std::vector<unsigned char>;

// The nine transport functions, numbered as in mts_transport.h's list (and
// the tracer's captures).
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the one list.
#define MTS_STANDIN_FN(name, number) name = (number),
enum class fn : std::uint8_t { MTS_TRANSPORT_FUNCTIONS(MTS_STANDIN_FN) };
#undef MTS_STANDIN_FN

const char* name(fn f);

// One call that reached the transport. Fields that a function does not take
// keep their zero values.
struct call {
    fn function = fn::cmi_req_resp;
    std::uint32_t opcode = 0;
    std::uint32_t op_kind = 0;
    const void* payload_address = nullptr;  // request payload pointer as passed
    bytes payload;                          // its bytes, copied at call time
    bool length_given = false;              // cmi_req_resp: req_len not null
    std::uint32_t length = 0;               // *req_len, or the length by value
    bool response_slot_given = false;       // cmi_req_resp: resp not null
    bool response_slot_was_null = false;    // *resp was null at call time
    void* reply_buffer = nullptr;           // buffer stored in the slot, if any
    std::optional<std::string> str1, str2;  // nullopt: a null pointer
    std::uint32_t sap = 0;
    mts_handle handle = 0;
    std::uint32_t timeout = 0;
    std::optional<mts_addr> dest;  // copy of *dest (nullopt: null)
    const mts_msg* msg = nullptr;  // message record address
    std::uint64_t message = 0;     // id of the message the record held or got
    mts_recv_opts opts{};          // mts_recv: copy at call time
    bool opts_given = false;
    std::uint32_t arg7 = 0, arg8 = 0;  // mts_send's last two arguments
    std::int32_t heartbeat_arg = 0;
    std::int64_t result = 0;  // what the call returned
};

// One mts_drop.
struct drop {
    mts_handle handle = 0;
    const mts_msg* msg = nullptr;
    std::uint64_t message = 0;  // 0: the record held no message of the stand-in's
    bool already_dropped = false;
};

// Answers.
struct req_resp_answer {
    std::int32_t result = 0;
    std::optional<bytes> reply;  // a heap buffer of exactly these bytes
};
struct send_answer {  // cmi_send_request and mts_send
    std::int32_t result = 0;
    std::optional<std::uint32_t> token;  // nullopt: a fresh non-zero token
    std::optional<bool> fill;            // record gets a message (default: unless -1)
};
struct recv_answer {
    std::int32_t result = 0;
    std::optional<bytes> payload;                // nullopt: no payload
    std::optional<std::uint32_t> reported_size;  // mts_payload_size override
    std::uint32_t token = 0;
};

// Scripted mode with the plain defaults: clears every queue, the log, the
// drops, the messages and the simulated daemon.
void reset();

void push_req_resp(req_resp_answer answer);
void push_send_request(send_answer answer);
void push_send(send_answer answer);
void push_recv(recv_answer answer);
void push_heartbeat(std::int32_t result);

// The answer for calls with an empty queue (instead of the defaults).
void set_default_req_resp(req_resp_answer answer);
void set_default_send_request(send_answer answer);
void set_default_heartbeat(std::int32_t result);

// A message record holding a reply, as a receiving feature would have it
// (for the reply parsers). It may be dropped like any other.
mts_msg make_message(std::optional<bytes> payload, std::uint32_t token = 0,
                     std::optional<std::uint32_t> reported_size = std::nullopt);

// Inspection.
std::vector<call> calls();
std::vector<call> calls(fn f);
std::size_t count(fn f);
std::vector<drop> drops();
// Messages that the transport filled into records and that were not dropped.
std::size_t live_messages();
// One logged call as a line of the tracer's text (without its time, process
// and thread): function, opcode and kind by name, the length word, strings,
// destination, handle and time-out, the request decoded field by field
// (passwords as ***) and the result; for a test's failure message or a log.
std::string describe(const call& c);

// ---- The served requests, as snmpd-simctl calls and wait answer -----------
//
// The requests of the log (cmi_req_resp, cmi_send_request, mts_send,
// sysmgr_heartbeat) in the words of the daemon process's call history
// (docs/host-daemon.md, "Call history"), written by the same code: the same
// JSON keys, text lines and function names. Requests are numbered from 1;
// the numbers go on across resets, which empty the log. The stand-in has
// no connections: a token is the one the request's message record got (0
// for cmi_req_resp), and the status of an asynchronous request or a query,
// which comes in its reply, is null.

// `snmpd-simctl calls --json --since N`: the JSON line ("\n" included) of
// each request numbered above `since`.
std::vector<std::string> calls_json(std::uint64_t since = 0);
// `snmpd-simctl calls --since N`: the same as text lines.
std::vector<std::string> calls_text(std::uint64_t since = 0);
// The newest request's number (the state's calls.last), 0 before the
// first: what a test passes as `since` before it acts.
std::uint64_t last_call();
// `snmpd-simctl wait CALL [--feature NAME] [--since N] [--timeout MS]`: the
// JSON line of the first request numbered above `since` for `call` (a
// library function's name as in "function", or an opcode in decimal or 0x
// hex) that carries the feature name `feature` (when not empty): at once
// when the log holds one, else as soon as a call of another thread makes
// one; nullopt after `timeout_ms`.
std::optional<std::string> wait_for_call(const std::string& call, const std::string& feature = {},
                                         std::uint64_t since = 0, std::uint32_t timeout_ms = 0);

// Expectations on the log, checked in the words of snmpd_sim's verify()
// (docs/python.md, "Expectations"): a function (a name as in "function",
// or an opcode in decimal, which stands for every function of it), fields
// of its decoded request ("name", "sap_id") or of its JSON line
// ("feature", "outcome"; "kind" for "op_kind_name") with the value each
// must have, and from at_least to at_most calls (at_most -1: no most).
struct call_field {
    std::string name;
    std::string value;    // the text, or the number's digits when `number`
    bool number = false;  // call_field{"sap_id", "7", true}
};
struct expected_call {
    std::string function;
    std::vector<call_field> fields;
    std::uint64_t at_least = 1;
    std::int64_t at_most = -1;
};
// One line for each expectation the log does not meet ("snmp_register_feature:
// name expected 'linkmon', got 'linkmn' (call 3)") and, with no_other_calls,
// for each request none expected (heart-beats aside unless one names
// them); empty when all are met.
std::vector<std::string> verify_calls(const std::vector<expected_call>& expected, bool no_other_calls = false);

// ---- Replay of a tracer capture (docs/replay.md) ---------------------------
//
// replay() answers every transport call from a capture written by the
// tracer, until replay_stop(): each request gets the recorded result, reply
// buffer or message of the recorded request it matches (same function,
// opcode, kind and bytes, password fields ignored); tokens are the recorded
// ones. A request that matches nothing gets REPLAY_NO_MATCH (cmi_send_request:
// -1, not sent) and a report on stderr and in replay_status(). reset() and
// mts_sim::reset() leave a replay on. The capture is read and checked whole
// first: a capture that fails a check is refused, nothing of it is replayed
// and the mode stays as it was.
//
// A program that is not changed for it replays when MTS_STANDIN_REPLAY names
// a capture (MTS_STANDIN_REPLAY_ORDER=strict|content, default strict;
// MTS_STANDIN_REPLAY_REPORT=FILE gets the report at start, at each mismatch
// and at exit, and the mismatches then go there only); a capture refused
// ends the program with status 125 before main.

inline constexpr std::int32_t REPLAY_NO_MATCH = MTS_SIM_REPLAY_NO_MATCH;

enum class replay_order : std::uint8_t {
    strict,   // the next request must be the next recorded one
    content,  // any recorded request that matches and is not used yet
};

// True when the capture was read and the replay is on; false, with the
// reason in *error (when given), when it was refused.
bool replay(const std::string& path, replay_order order = replay_order::strict, std::string* error = nullptr);
bool replay(const bytes& capture, replay_order order, std::string* error = nullptr);
// Ends the replay: the stand-in answers in the mode it was in before.
void replay_stop();

// The counts add up: recorded == used + unused.size(), used == matched +
// changed + out_of_order.
struct replay_report {
    bool active = false;
    std::size_t recorded = 0;             // requests in the capture
    std::size_t used = 0;                 // of them, matched so far or taken by a changed request
    std::vector<std::string> mismatches;  // requests and receives that matched nothing
    std::vector<std::string> unused;      // recorded requests not used (yet)
    std::size_t matched = 0;              // recorded requests answered
    std::size_t changed = 0;              // strict order: recorded requests a changed request took the place of
    std::size_t out_of_order = 0;         // strict order: recorded requests a request sent early matched
};
replay_report replay_status();

}  // namespace mts_standin
