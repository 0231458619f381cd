// Scripted mode: each call answered from its function's queue, or by the
// default.
#include "answering_mode.hpp"
#include "heap_copy.hpp"

namespace mts_standin::detail {
namespace {

// Queued answers are used first in, first out, one per call. The fallback is copied, not consumed,
// so it answers as many calls as come once the queue is empty.
template <class T>
T next_answer(std::deque<T>& queue, const T& fallback) {
    if (queue.empty()) return fallback;
    T answer = std::move(queue.front());
    queue.pop_front();
    return answer;
}

}  // namespace

std::uint32_t scripted_mode::token_of(const send_answer& answer) {
    return answer.token ? *answer.token : messages_.fresh_token();
}

std::int32_t scripted_mode::req_resp(call& c, void** resp) {
    const req_resp_answer answer = next_answer(answers_.req_resp, answers_.default_req_resp);
    // Without a reply slot nothing is allocated, as nobody could free it; the scripted result is
    // still returned.
    if (answer.reply && resp != nullptr) {
        *resp = snmpd::host::heap_copy(answer.reply->data(), answer.reply->size());
        c.reply_buffer = *resp;
    }
    return answer.result;
}

std::int32_t scripted_mode::send_request(call& c, mts_msg* msg) {
    const send_answer answer = next_answer(answers_.send_request, answers_.default_send_request);
    // An explicit fill decides alone. Otherwise the result does: -1 leaves the record untouched,
    // while 0 or even -2 fills it.
    if (msg != nullptr && answer.fill.value_or(answer.result != -1))
        c.message = messages_.put(msg, std::nullopt, token_of(answer));
    return answer.result;
}

std::int32_t scripted_mode::send(call& c, mts_msg* msg) {
    const send_answer answer = next_answer(answers_.send, send_answer{});
    // Unlike send_request, a negative result of whatever value means no message here, so -2 leaves
    // the record alone.
    if (msg != nullptr && answer.fill.value_or(answer.result >= 0))
        c.message = messages_.put(msg, std::nullopt, token_of(answer));
    return answer.result;
}

std::int32_t scripted_mode::recv(call& c, mts_msg* msg, const mts_recv_opts* opts) {
    const recv_answer answer = next_answer(answers_.recv, recv_answer{});
    if (msg != nullptr && answer.result >= 0) {
        // A zero token in the answer takes over the one the caller waits for: answer 0 with
        // word[3] 7 gives 7, answer 9 gives 9.
        const std::uint32_t token = answer.token != 0 || opts == nullptr ? answer.token : opts->word[3];
        c.message = messages_.put(msg, answer.payload, token, answer.reported_size);
    }
    return answer.result;
}

std::int32_t scripted_mode::heartbeat(const call& /*c*/) {
    return next_answer(answers_.heartbeat, answers_.default_heartbeat);
}

}  // namespace mts_standin::detail
