// The call history as a control answer (calls [--json] [--since N]
// [--clear]): written piece by piece as the client takes it, from the
// history itself, so that a full history of the longest lines is readable
// while the daemon holds at most a piece or two of it for the client.
#include <algorithm>

#include "call_log.hpp"
#include "server.hpp"

namespace snmpd_simd {
namespace {

// Pieces one answer may write in one turn of the loop while its client
// takes them at once; then the other clients' turn.
constexpr int PIECES_PER_TURN = 4;

}  // namespace

void server::answer_calls(calls_answer a, millis now) {
    a.last = history_.last_seq();
    if (!continue_calls(a, now)) calls_answers_.push_back(a);
}

bool server::continue_calls(calls_answer& a, millis now) {
    mts_wire::message reply;
    reply.type = mts_wire::kind::control_reply;
    reply.token = a.token;
    char line[sim_core::CALL_LINE_MAX];
    std::string piece;
    for (int turn = 0; turn < PIECES_PER_TURN && out_.queued_bytes(a.client) == 0; ++turn) {
        piece.clear();
        // Calls overwritten since the answer began (the ring went round)
        // are skipped, as dropped ones are.
        std::uint64_t s = std::max(a.after + 1, history_.first_seq());
        for (; s <= a.last; ++s) {
            const sim_core::call_record* c = history_.find(s);
            if (c == nullptr) break;  // cleared or reset meanwhile: the answer ends
            const std::size_t n = a.json ? sim_core::write_call_json(*c, line, sizeof line)
                                         : sim_core::write_call_text(*c, line, sizeof line);
            if (piece.size() + n > mts_wire::MAX_PAYLOAD) break;
            piece.append(line, n);
        }
        a.after = s - 1;
        const bool whole = s > a.last || history_.find(s) == nullptr;
        reply.flags = mts_wire::FLAG_PAYLOAD | (whole ? 0 : mts_wire::FLAG_MORE);
        mts_wire::message asked;
        asked.type = mts_wire::kind::control;
        asked.token = a.token;
        answer(a.client, asked, reply, reinterpret_cast<const unsigned char*>(piece.data()), piece.size(), false,
               now);
        if (whole) {
            if (a.clear) history_.forget_through(a.last);
            return true;
        }
    }
    return false;
}

void server::continue_answers(millis now) {
    std::erase_if(calls_answers_, [this, now](calls_answer& a) {
        return out_.queued_bytes(a.client) == 0 && continue_calls(a, now);
    });
}

bool server::answering(client_id client) const {
    return std::ranges::any_of(calls_answers_, [client](const calls_answer& a) { return a.client == client; });
}

}  // namespace snmpd_simd
