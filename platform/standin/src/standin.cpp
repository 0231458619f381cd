// The transport stand-in: scripted answers, a log of every call, and the
// messages it has put into records.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mts_standin.hpp"
#include "mts_sim.h"
#include "standin_state.hpp"

namespace mts_standin {
namespace detail {

state& the_state() {
    // A function-local static is built on first use, with the language guarding against two
    // threads building it at once, so code running before main can already call in.
    static state s;
    return s;
}

// The caller holds the mutex. next_message is left as it is on purpose of no reuse: a record
// filled before the clear keeps an id that no later message gets, so it finds nothing instead of a
// stranger's message. The replay is not touched either.
void clear(state& s, bool simulating) {
    s.simulating = simulating;
    s.daemon = mts_sim::detail::daemon{};
    s.req_resp.clear();
    s.send_request.clear();
    s.send.clear();
    s.recv.clear();
    s.heartbeat.clear();
    s.default_req_resp = {};
    s.default_send_request = {};
    s.default_heartbeat = 0;
    s.log.clear();
    s.drop_log.clear();
    s.messages.clear();
    // Tokens start over, so a test that resets first sees the same sequence, beginning with 1.
    s.next_token = 1;
    // These map to tokens of replies queued in the daemon replaced above, so they must go with it.
    s.shadow_tokens.clear();
}

}  // namespace detail

namespace {

using detail::message;
using detail::state;
using detail::the_state;

// Marks a record as one that write_record filled; read_record takes an id only from records that
// carry it.
constexpr std::uint32_t record_magic = 0x4D545353;  // "MTSS"

template <class T>
T next_answer(std::deque<T>& queue, const T& fallback) {
    if (queue.empty()) return fallback;
    T answer = std::move(queue.front());
    queue.pop_front();
    return answer;
}

bytes copy_bytes(const void* p, std::uint32_t n) {
    // A null pointer with a nonzero length gives an empty payload instead of a read through null.
    // The call's length field still logs the length that was given.
    if (p == nullptr || n == 0) return {};
    const auto* b = static_cast<const unsigned char*>(p);
    return bytes(b, b + n);
}

std::optional<std::string> copy_string(const char* s) {
    // Null stays distinct from an empty string, so the log shows which of the two the caller
    // passed.
    if (s == nullptr) return std::nullopt;
    return std::string(s);
}

void write_record(mts_msg* msg, std::uint64_t id) {
    // Zeroing the whole record first leaves no stale bytes around the two fields. The mark takes
    // bytes 0 to 3 and the id bytes 8 to 15, so read_record must use the same offsets.
    std::memset(msg, 0, sizeof *msg);
    std::memcpy(msg->opaque, &record_magic, sizeof record_magic);
    std::memcpy(msg->opaque + 8, &id, sizeof id);
}

std::uint64_t read_record(const mts_msg* msg) {
    // Gives 0 for a null record or one without the mark. The fields are copied out with memcpy, so
    // the opaque bytes need no particular alignment.
    if (msg == nullptr) return 0;
    std::uint32_t magic;
    std::memcpy(&magic, msg->opaque, sizeof magic);
    if (magic != record_magic) return 0;
    std::uint64_t id;
    std::memcpy(&id, msg->opaque + 8, sizeof id);
    return id;
}

// Adds a message (caller holds the mutex) and returns its id.
std::uint64_t add_message(state& s, const std::optional<bytes>& payload, std::uint32_t token,
                          std::optional<std::uint32_t> reported_size) {
    message m;
    if (payload) {
        const std::size_t n = payload->size();
        // An empty payload still gets one byte, so its pointer is not null and differs from a
        // message without payload. Three bytes allocate 3 with size 3; none allocate 1 with size
        // 0.
        m.payload.reset(new unsigned char[n == 0 ? 1 : n]);
        if (n != 0) std::memcpy(m.payload.get(), payload->data(), n);
        m.size = static_cast<std::uint32_t>(n);
    }
    // Overrides only the size that is reported, not the buffer: a 4-byte payload with a reported
    // size of 10 still has 4 bytes behind it.
    if (reported_size) m.size = *reported_size;
    m.token = token;
    const std::uint64_t id = s.next_message++;
    s.messages.emplace(id, std::move(m));
    return id;
}

message* find_message(state& s, std::uint64_t id) {
    // Dropped messages are still found, because mts_drop marks them and keeps the entry; only a
    // clear removes them.
    auto it = s.messages.find(id);
    return it == s.messages.end() ? nullptr : &it->second;
}

std::uint32_t token_of(state& s, const send_answer& answer) {
    // A scripted token is used as it stands, even 0, and does not advance the counter.
    if (answer.token) return *answer.token;
    std::uint32_t token = s.next_token++;
    // Skips 0 when the counter wraps: after 4294967295 is handed out the counter is 0, so the next
    // call draws 0, replaces it with 1 and leaves the counter at 2.
    if (token == 0) token = s.next_token++;
    return token;
}

// ---- Simulated mode: the daemon answers (caller holds the mutex) ----------

// A heap buffer holding exactly these bytes (at least one byte is taken, so
// an empty reply is still a buffer).
void* heap_copy(const bytes& b) {
    // Allocated with malloc because the receiver releases it with free, as replay_req_resp does.
    // malloc(0) may return null, hence the one byte.
    void* buffer = std::malloc(b.empty() ? 1 : b.size());
    if (buffer != nullptr && !b.empty()) std::memcpy(buffer, b.data(), b.size());
    return buffer;
}

std::int64_t simulate_req_resp(state& s, call& c, void** resp) {
    // The fault is picked once per request and passed to the later steps, so delivery, handling
    // and the shape of the reply follow the same one.
    const mts_sim::detail::fault f = s.daemon.fault_for(c.opcode);
    if (!s.daemon.deliver(f)) return -1;
    std::optional<bytes> reply;
    const std::int32_t status = s.daemon.request(c.opcode, c.op_kind, c.payload, &reply, f);
    // Must come after the daemon has read the payload, which it needs as sent, and before the call
    // is moved into the log.
    mts_sim::detail::blank_passwords(c.opcode, c.payload);
    // A lost reply to a request/response: the daemon acted, the caller
    // hears nothing back, as from a request that was not delivered.
    if (f.kind == mts_sim::detail::fault_kind::lost) return -1;
    if (reply && resp != nullptr) {
        s.daemon.shape(*reply, f);
        *resp = heap_copy(*reply);
        c.reply_buffer = *resp;
    }
    return status;
}

std::int64_t simulate_send_request(state& s, call& c, mts_msg* msg) {
    const mts_sim::detail::fault f = s.daemon.fault_for(c.opcode);
    if (!s.daemon.deliver(f)) return -1;
    // No reply slot is passed: the status travels in the asynchronous reply queued below, and the
    // caller gets 0 even when the daemon refused the request.
    const std::int32_t status = s.daemon.request(c.opcode, c.op_kind, c.payload, nullptr, f);
    mts_sim::detail::blank_passwords(c.opcode, c.payload);
    // Drawn even when there is no record to fill, because the queued reply carries it and
    // shadow_token tells delivery by the counter having moved.
    const std::uint32_t token = token_of(s, send_answer{});
    if (msg != nullptr) {
        c.message = add_message(s, std::nullopt, token, std::nullopt);
        write_record(msg, c.message);
    }
    s.daemon.queue(c.handle, {token, mts_sim::detail::async_reply(c.opcode, token, status)}, f);
    return 0;
}

std::int64_t simulate_send(state& s, call& c, mts_msg* msg) {
    const mts_sim::detail::fault f = s.daemon.fault_for(c.opcode);
    if (!s.daemon.deliver(f)) return -1;
    const std::uint32_t token = token_of(s, send_answer{});
    if (msg != nullptr) {
        c.message = add_message(s, std::nullopt, token, std::nullopt);
        write_record(msg, c.message);
    }
    // The answer to the query is queued under the token just put into the record, so a later
    // mts_recv can ask for it by that token.
    s.daemon.queue(c.handle, {token, s.daemon.query(c.opcode, c.payload, f)}, f);
    return 0;
}

std::int64_t simulate_recv(state& s, call& c, mts_msg* msg, const mts_recv_opts* opts) {
    // Checked before take, so a call without a record does not use up a queued reply.
    if (msg == nullptr) return MTS_SIM_RECV_TIMEOUT;
    auto reply = s.daemon.take(c.handle, opts != nullptr ? opts->word[3] : 0);
    if (!reply) return MTS_SIM_RECV_TIMEOUT;
    c.message = add_message(s, reply->payload, reply->token, std::nullopt);
    write_record(msg, c.message);
    return 0;
}

// ---- Replay: answers from a capture (caller holds the mutex) --------------
//
// The simulated daemon is handed every request first, as in simulated
// mode, and its answer is thrown away: the program's view of the daemon
// (mts_sim_* queries) follows the requests as in a live run.

void report_mismatch(state& s) {
    // Relies on the failed lookup having just added its report, so call this only right after the
    // replay returned null.
    const std::string& report = s.replay->mismatches().back();
    // The report goes through %s so that a percent sign in it is not read as a format.
    std::fprintf(stderr, "mts_standin: replay: %s", report.c_str());
    static_cast<void>(std::fflush(stderr));
}

// The stand-in numbers the nine functions from 0, the capture from 1, in
// the same order.
static_assert(static_cast<int>(mts_replay::transport_fn::cmi_req_resp) == static_cast<int>(fn::cmi_req_resp) + 1 &&
              static_cast<int>(mts_replay::transport_fn::sysmgr_heartbeat) ==
                  static_cast<int>(fn::sysmgr_heartbeat) + 1);

mts_replay::request replayed_request(const call& c) {
    mts_replay::request r;
    // Shifts from numbering from 0 to numbering from 1: cmi_req_resp goes from 0 to 1. The
    // assertion above checks both ends of the range, so a function added to one enum alone breaks
    // the build.
    r.function = static_cast<mts_replay::transport_fn>(static_cast<int>(c.function) + 1);
    r.opcode = c.opcode;
    r.kind = c.op_kind;
    r.payload = c.payload;
    r.heartbeat_arg = c.heartbeat_arg;
    return r;
}

// The simulated daemon's token for the request just handed to it, or 0
// when it was not delivered (token_of hands out next_token, skipping 0).
std::uint32_t shadow_token(const state& s, std::uint32_t before) {
    // An unmoved counter means nothing was delivered. With 5 before and 6 after, the token was 5;
    // with 0 before, token_of skipped 0 and gave 1.
    if (s.next_token == before) return 0;
    return before != 0 ? before : 1;
}

std::int64_t replay_req_resp(state& s, call& c, void** resp) {
    {
        // The simulation works on a copy, since it blanks passwords and sets the reply buffer; the
        // original payload is still needed for the lookup below, and the log should show only the
        // replayed answer.
        call shadow = c;
        void* buffer = nullptr;
        static_cast<void>(simulate_req_resp(s, shadow, resp != nullptr ? &buffer : nullptr));
        // The simulated reply is thrown away; free accepts the null left when no buffer was made.
        std::free(buffer);
    }
    // The lookup gets the payload as it was sent, so blanking has to wait until after it.
    const mts_replay::exchange* e = s.replay->answer(replayed_request(c));
    mts_sim::detail::blank_passwords(c.opcode, c.payload);
    if (e == nullptr) {
        report_mismatch(s);
        return mts_replay::NO_MATCH;
    }
    if (e->reply_buffer && resp != nullptr) {
        *resp = heap_copy(*e->reply_buffer);
        c.reply_buffer = *resp;
    }
    return e->result;
}

// cmi_send_request and mts_send: the record gets a message with the
// recorded token when the recorded call filled one.
std::int64_t replay_send(state& s, call& c, mts_msg* msg) {
    // Read before the simulation draws a token; shadow_token needs the earlier value for its
    // comparison.
    const std::uint32_t before = s.next_token;
    {
        call shadow = c;
        // The record is withheld from the simulation, which then adds no message of its own; only
        // the recorded answer may fill it.
        if (c.function == fn::cmi_send_request)
            static_cast<void>(simulate_send_request(s, shadow, nullptr));
        else
            static_cast<void>(simulate_send(s, shadow, nullptr));
    }
    const std::uint32_t shadow = shadow_token(s, before);
    const mts_replay::exchange* e = s.replay->answer(replayed_request(c));
    mts_sim::detail::blank_passwords(c.opcode, c.payload);
    const bool asynchronous = c.function == fn::cmi_send_request;
    if (e == nullptr) {
        report_mismatch(s);
        // A mismatch in cmi_send_request returns -1, the value its callers already get when a
        // request is not delivered, while mts_send reports NO_MATCH.
        return asynchronous ? -1 : mts_replay::NO_MATCH;
    }
    // The recorded result tells whether the record was filled, by the same rule as in scripted
    // mode: -5 counts as filled for cmi_send_request but not for mts_send.
    const bool filled = asynchronous ? e->result != -1 : e->result >= 0;
    if (msg != nullptr && filled) {
        const std::uint32_t token = e->token.value_or(0);
        c.message = add_message(s, std::nullopt, token, std::nullopt);
        write_record(msg, c.message);
        // Links the recorded token to the simulated one. If the capture says 41 and the simulation
        // drew 3, a later receive for 41 takes reply 3 from the daemon's queue. A zero on either
        // side leaves nothing to link.
        if (shadow != 0 && token != 0) s.shadow_tokens[token] = shadow;
    }
    return e->result;
}

std::int64_t replay_recv(state& s, call& c, mts_msg* msg, const mts_recv_opts* opts) {
    const std::uint32_t token = opts != nullptr ? opts->word[3] : 0;
    // Same condition as in simulate_recv, so the simulated queue drains as it would in a live run.
    // A token without a link is passed on unchanged.
    if (msg != nullptr) {
        const auto known = s.shadow_tokens.find(token);
        static_cast<void>(s.daemon.take(c.handle, known != s.shadow_tokens.end() ? known->second : token));
    }
    const mts_replay::receive* r = s.replay->take_receive(static_cast<std::uint32_t>(c.handle), token);
    if (r == nullptr) {
        report_mismatch(s);
        return mts_replay::NO_MATCH;
    }
    if (msg != nullptr && r->result >= 0) {
        c.message = add_message(s, r->payload, r->token, r->reported_size);
        write_record(msg, c.message);
    }
    return r->result;
}

std::int32_t replay_heartbeat(state& s, const call& c) {
    // Run for its effect on the daemon's state only; the result comes from the capture.
    static_cast<void>(s.daemon.heartbeat());
    const mts_replay::exchange* e = s.replay->answer(replayed_request(c));
    if (e == nullptr) {
        report_mismatch(s);
        return mts_replay::NO_MATCH;
    }
    return e->result;
}

}  // namespace

const char* name(fn f) {
    // There is no default label, so compilers can warn when an enumerator is missing here. Values
    // outside the enum reach the question mark.
    switch (f) {
        case fn::cmi_req_resp: return "cmi_req_resp";
        case fn::cmi_send_request: return "cmi_send_request";
        case fn::mts_send: return "mts_send";
        case fn::mts_rr_token_get: return "mts_rr_token_get";
        case fn::mts_recv: return "mts_recv";
        case fn::mts_payload_get: return "mts_payload_get";
        case fn::mts_payload_size: return "mts_payload_size";
        case fn::mts_drop: return "mts_drop";
        case fn::sysmgr_heartbeat: return "sysmgr_heartbeat";
    }
    return "?";
}

void reset() {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    // The false selects scripted answers. A replay that is set stays set and still comes first in
    // the calls below.
    detail::clear(s, false);
}

// Pushing an answer also ends simulated mode, so it is not left unused behind the daemon. The
// daemon's state is kept, but it is no longer asked.
#define MTS_STANDIN_PUSH(fn_name, queue, type)      \
    void fn_name(type answer) {                     \
        state& s = the_state();                     \
        std::lock_guard lock(s.mutex);              \
        s.simulating = false;                       \
        s.queue.push_back(std::move(answer));       \
    }
MTS_STANDIN_PUSH(push_req_resp, req_resp, req_resp_answer)
MTS_STANDIN_PUSH(push_send_request, send_request, send_answer)
MTS_STANDIN_PUSH(push_send, send, send_answer)
MTS_STANDIN_PUSH(push_recv, recv, recv_answer)
MTS_STANDIN_PUSH(push_heartbeat, heartbeat, std::int32_t)
#undef MTS_STANDIN_PUSH

void set_default_req_resp(req_resp_answer answer) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    s.simulating = false;
    s.default_req_resp = std::move(answer);
}

void set_default_send_request(send_answer answer) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    s.simulating = false;
    s.default_send_request = std::move(answer);
}

void set_default_heartbeat(std::int32_t result) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    s.simulating = false;
    s.default_heartbeat = result;
}

mts_msg make_message(std::optional<bytes> payload, std::uint32_t token,
                     std::optional<std::uint32_t> reported_size) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    mts_msg msg;
    // The message is stored first and its id then written into the record. Nothing is logged, but
    // the message counts in live_messages until it is dropped or cleared.
    write_record(&msg, add_message(s, payload, token, reported_size));
    return msg;
}

std::vector<call> calls() {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    // Returns a copy made under the lock, so calls logged later do not change what the caller
    // holds.
    return s.log;
}

std::vector<call> calls(fn f) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    std::vector<call> out;
    for (const call& c : s.log) {
        if (c.function == f) out.push_back(c);
    }
    return out;
}

std::size_t count(fn f) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    std::size_t n = 0;
    for (const call& c : s.log) n += c.function == f ? 1 : 0;
    return n;
}

std::vector<drop> drops() {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    return s.drop_log;
}

std::size_t live_messages() {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    std::size_t n = 0;
    // Dropped messages stay in the map, so its size would count too many; only those not yet
    // dropped add 1.
    for (const auto& [id, m] : s.messages) n += m.dropped ? 0 : 1;
    return n;
}

}  // namespace mts_standin

using namespace mts_standin;
using mts_standin::detail::state;
using mts_standin::detail::the_state;

namespace {

// Logs the call with the result it got, and returns that result.
std::int32_t logged(state& s, call& c, std::int32_t result) {
    // The call is moved into the log, so the caller must not read c afterwards. The answering
    // function runs first, as an argument, so the message id and reply buffer it sets are logged
    // too.
    c.result = result;
    s.log.push_back(std::move(c));
    return result;
}

// A call about a message record: the record and the message it names.
call record_call(fn function, const mts_msg* msg) {
    call c;
    c.function = function;
    c.msg = msg;
    c.message = read_record(msg);
    return c;
}

}  // namespace

extern "C" {

int32_t cmi_req_resp(uint32_t opcode, uint32_t op_kind, const void* req, void** resp,
                     uint32_t* req_len, const char* str1, const char* str2, uint32_t sap,
                     mts_handle handle, uint32_t timeout) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    call c;
    c.function = fn::cmi_req_resp;
    c.opcode = opcode;
    c.op_kind = op_kind;
    c.payload_address = req;
    c.length_given = req_len != nullptr;
    // Without a length pointer the length is 0, so no payload is copied even if req is given;
    // length_given tells this from a real 0.
    c.length = req_len != nullptr ? *req_len : 0;
    c.payload = copy_bytes(req, c.length);
    c.response_slot_given = resp != nullptr;
    // Must be read before an answer is given, since the answer overwrites the slot.
    c.response_slot_was_null = resp != nullptr && *resp == nullptr;
    c.str1 = copy_string(str1);
    c.str2 = copy_string(str2);
    c.sap = sap;
    c.handle = handle;
    c.timeout = timeout;

    // Replay is tested before simulated mode and wins when both are on; the scripted queues are
    // used only when neither is.
    if (s.replay) return logged(s, c, static_cast<std::int32_t>(replay_req_resp(s, c, resp)));
    if (s.simulating) return logged(s, c, static_cast<std::int32_t>(simulate_req_resp(s, c, resp)));
    const req_resp_answer answer = next_answer(s.req_resp, s.default_req_resp);
    if (answer.reply) {
        const std::size_t n = answer.reply->size();
        void* buffer = std::malloc(n == 0 ? 1 : n);
        if (buffer != nullptr && n != 0) std::memcpy(buffer, answer.reply->data(), n);
        if (resp != nullptr) {
            *resp = buffer;
            c.reply_buffer = buffer;
        } else {
            std::free(buffer);  // no slot to hand it back through
        }
    }
    return logged(s, c, answer.result);
}

int32_t cmi_send_request(uint32_t opcode, uint32_t op_kind, const void* req, uint32_t req_len,
                         const char* str1, const char* str2, const mts_addr* dest,
                         mts_handle handle, mts_msg* msg) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    call c;
    c.function = fn::cmi_send_request;
    c.opcode = opcode;
    c.op_kind = op_kind;
    c.payload_address = req;
    c.length = req_len;
    c.length_given = true;
    c.payload = copy_bytes(req, req_len);
    c.str1 = copy_string(str1);
    c.str2 = copy_string(str2);
    // The address is copied, because the caller may change or release it once the call returns.
    if (dest != nullptr) c.dest = *dest;
    c.handle = handle;
    c.msg = msg;

    if (s.replay) return logged(s, c, static_cast<std::int32_t>(replay_send(s, c, msg)));
    if (s.simulating) return logged(s, c, static_cast<std::int32_t>(simulate_send_request(s, c, msg)));
    const send_answer answer = next_answer(s.send_request, s.default_send_request);
    if (msg != nullptr && answer.fill.value_or(answer.result != -1)) {
        c.message = add_message(s, std::nullopt, token_of(s, answer), std::nullopt);
        write_record(msg, c.message);
    }
    return logged(s, c, answer.result);
}

int32_t mts_send(mts_handle handle, const mts_addr* dest, uint32_t opcode, const void* payload,
                 uint32_t payload_len, mts_msg* msg, uint32_t arg7, uint32_t arg8) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    call c;
    c.function = fn::mts_send;
    c.handle = handle;
    if (dest != nullptr) c.dest = *dest;
    c.opcode = opcode;
    c.payload_address = payload;
    c.length = payload_len;
    c.length_given = true;
    c.payload = copy_bytes(payload, payload_len);
    c.msg = msg;
    c.arg7 = arg7;
    c.arg8 = arg8;

    if (s.replay) return logged(s, c, static_cast<std::int32_t>(replay_send(s, c, msg)));
    if (s.simulating) return logged(s, c, static_cast<std::int32_t>(simulate_send(s, c, msg)));
    // mts_send has no settable default, so an empty queue gives a default-constructed answer.
    const send_answer answer = next_answer(s.send, send_answer{});
    if (msg != nullptr && answer.fill.value_or(answer.result >= 0)) {
        c.message = add_message(s, std::nullopt, token_of(s, answer), std::nullopt);
        write_record(msg, c.message);
    }
    return logged(s, c, answer.result);
}

uint32_t mts_rr_token_get(const mts_msg* msg) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    call c = record_call(fn::mts_rr_token_get, msg);
    const message* m = find_message(s, c.message);
    // A record that names no known message gives token 0. A dropped message still gives its token.
    const std::uint32_t token = m != nullptr ? m->token : 0;
    c.result = token;
    s.log.push_back(std::move(c));
    return token;
}

int32_t mts_recv(mts_handle handle, mts_msg* msg, mts_recv_opts* opts) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    call c;
    c.function = fn::mts_recv;
    c.handle = handle;
    c.msg = msg;
    if (opts != nullptr) {
        c.opts = *opts;
        c.opts_given = true;
    }
    if (s.replay) return logged(s, c, static_cast<std::int32_t>(replay_recv(s, c, msg, opts)));
    if (s.simulating) return logged(s, c, static_cast<std::int32_t>(simulate_recv(s, c, msg, opts)));
    const recv_answer answer = next_answer(s.recv, recv_answer{});
    if (msg != nullptr && answer.result >= 0) {
        // The caller's awaited token stands in when the script gives none, so a scripted reply
        // matches the request without the test knowing its token.
        const std::uint32_t token = answer.token != 0 || opts == nullptr ? answer.token : opts->word[3];
        c.message = add_message(s, answer.payload, token, answer.reported_size);
        write_record(msg, c.message);
    }
    return logged(s, c, answer.result);
}

void* mts_payload_get(const mts_msg* msg) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    call c = record_call(fn::mts_payload_get, msg);
    message* m = find_message(s, c.message);
    // The pointer is into the message's own storage, so the caller must not free it. It is valid
    // until the message is dropped or the state is cleared, and after a drop this gives null.
    void* payload = m != nullptr ? m->payload.get() : nullptr;
    c.result = payload != nullptr ? 1 : 0;
    s.log.push_back(std::move(c));
    return payload;
}

uint32_t mts_payload_size(const mts_msg* msg) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    call c = record_call(fn::mts_payload_size, msg);
    const message* m = find_message(s, c.message);
    // The size outlives a drop, since mts_drop releases the payload but leaves the size alone.
    const std::uint32_t size = m != nullptr ? m->size : 0;
    c.result = size;
    s.log.push_back(std::move(c));
    return size;
}

void mts_drop(mts_handle handle, mts_msg* msg) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    call c = record_call(fn::mts_drop, msg);
    c.handle = handle;
    drop d{handle, msg, c.message, false};
    if (message* m = find_message(s, c.message)) {
        // Must be read before the flag is set below. The first drop of a message logs false, a
        // second one true; a record naming no known message logs false too.
        d.already_dropped = m->dropped;
        m->dropped = true;
        m->payload.reset();
    }
    // Logged even when no message was found, so drops of unknown records can be seen as well.
    s.drop_log.push_back(d);
    s.log.push_back(std::move(c));
}

int32_t sysmgr_heartbeat(int32_t arg) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    call c;
    c.function = fn::sysmgr_heartbeat;
    c.heartbeat_arg = arg;
    std::int32_t result = 0;
    if (s.replay) {
        result = replay_heartbeat(s, c);
    } else if (s.simulating) {
        result = s.daemon.heartbeat();
    } else {
        result = next_answer(s.heartbeat, s.default_heartbeat);
    }
    // Set here instead of through logged, after whichever mode answered; c is moved away on the
    // next line, so the result is returned from its own variable.
    c.result = result;
    s.log.push_back(std::move(c));
    return result;
}

}  // extern "C"
