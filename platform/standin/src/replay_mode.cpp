// Replay mode: every answer from a tracer capture (docs/replay.md).
#include <cstdio>
#include <cstdlib>

#include "answering_mode.hpp"
#include "decoder_fn.hpp"
#include "heap_copy.hpp"

namespace mts_standin::detail {
namespace {

// Handle, destination and timeout are not copied, so they take no part in the match. Call this
// before blank_passwords, while the payload is still as sent.
mts_replay::request replayed_request(const call& c) {
    mts_replay::request r;
    r.function = decoder_fn(c.function);
    r.opcode = c.opcode;
    r.kind = c.op_kind;
    r.payload = c.payload;
    r.heartbeat_arg = c.heartbeat_arg;
    return r;
}

}  // namespace

void replay_mode::report_mismatch() const {
    if (hook_ != nullptr) {
        hook_(session_);
        return;
    }
    // back() needs a non-empty list, so come here only after the session has refused a call.
    const std::string& report = session_.mismatches().back();
    (void)std::fprintf(stderr, "mts_standin: replay: %s", report.c_str());
    static_cast<void>(std::fflush(stderr));
}

std::int32_t replay_mode::req_resp(call& c, void** resp) {
    {
        // The simulated call blanks passwords and sets reply_buffer, so it works on a copy;
        // otherwise the match below would see a changed payload and the log a freed pointer.
        call shadow = c;
        void* buffer = nullptr;
        static_cast<void>(shadow_.req_resp(shadow, resp != nullptr ? &buffer : nullptr));
        std::free(buffer);
    }
    const mts_replay::exchange* e = session_.answer(replayed_request(c));
    // Blanked after the match but before the mismatch return, so unmatched calls are covered too.
    sim_core::blank_passwords(decoder_fn(c.function), c.opcode, c.payload);
    if (e == nullptr) {
        report_mismatch();
        return mts_replay::NO_MATCH;
    }
    if (e->reply_buffer && resp != nullptr) {
        *resp = snmpd::host::heap_copy(e->reply_buffer->data(), e->reply_buffer->size());
        c.reply_buffer = *resp;
    }
    return e->result;
}

// cmi_send_request and mts_send: the record gets a message with the
// recorded token when the recorded call filled one.
std::int32_t replay_mode::asynchronous(call& c, mts_msg* msg) {
    // The call is passed by value, so c stays intact; 0 means the simulated daemon gave no token.
    const std::uint32_t shadow = shadow_.shadow_send(c);
    const mts_replay::exchange* e = session_.answer(replayed_request(c));
    sim_core::blank_passwords(decoder_fn(c.function), c.opcode, c.payload);
    const bool acknowledged = c.function == fn::cmi_send_request;
    if (e == nullptr) {
        report_mismatch();
        return acknowledged ? -1 : mts_replay::NO_MATCH;
    }
    // A recorded result of -5 fills the record for cmi_send_request, where only -1 is failure, but
    // not for mts_send.
    const bool filled = acknowledged ? e->result != -1 : e->result >= 0;
    if (msg != nullptr && filled) {
        const std::uint32_t token = e->token.value_or(0);
        c.message = messages_.put(msg, std::nullopt, token);
        // If the capture holds token 70 and the daemon gave 3, a later receive for 70 takes the
        // daemon's reply 3.
        if (shadow != 0 && token != 0) shadow_tokens_[token] = shadow;
    }
    return e->result;
}

std::int32_t replay_mode::send_request(call& c, mts_msg* msg) { return asynchronous(c, msg); }
std::int32_t replay_mode::send(call& c, mts_msg* msg) { return asynchronous(c, msg); }

std::int32_t replay_mode::recv(call& c, mts_msg* msg, const mts_recv_opts* opts) {
    const std::uint32_t token = opts != nullptr ? opts->word[3] : 0;
    if (msg != nullptr) {
        // The simulated queue is drained in step with the replay; a token without a mapping is
        // passed on unchanged.
        const auto known = shadow_tokens_.find(token);
        static_cast<void>(shadow_.daemon().take(c.handle, known != shadow_tokens_.end() ? known->second : token));
    }
    const mts_replay::receive* r = session_.take_receive(static_cast<std::uint32_t>(c.handle), token);
    if (r == nullptr) {
        report_mismatch();
        return mts_replay::NO_MATCH;
    }
    if (msg != nullptr && r->result >= 0) c.message = messages_.put(msg, r->payload, r->token, r->reported_size);
    return r->result;
}

std::int32_t replay_mode::heartbeat(const call& c) {
    // The simulated daemon gets the heartbeat too, but the caller sees the recorded result.
    static_cast<void>(shadow_.daemon().heartbeat());
    const mts_replay::exchange* e = session_.answer(replayed_request(c));
    if (e == nullptr) {
        report_mismatch();
        return mts_replay::NO_MATCH;
    }
    return e->result;
}

}  // namespace mts_standin::detail
