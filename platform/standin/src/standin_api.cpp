// The stand-in's scripting and inspection (mts_standin.hpp).
#include "mts_standin.hpp"

#include <algorithm>
#include <iterator>
#include "standin_state.hpp"

namespace mts_standin {
namespace {

using detail::state;
using detail::the_state;

// Runs f on the script with the mutex held; scripting switches to
// scripted mode.
template <class F>
void scripting(F f) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    // A single push or default ends simulated answers. While a replay is set the script waits
    // unused, since state::answering() tries the replay first.
    s.simulating = false;
    // f must not call another function of this API: the mutex is not recursive and is still held
    // here.
    f(s.scripted.answers());
}

}  // namespace

const char* name(fn f) {
    switch (f) {
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the one list.
#define FN_CASE(name, number) \
    case fn::name: return #name;
        MTS_TRANSPORT_FUNCTIONS(FN_CASE)
#undef FN_CASE
    }
    // Reached only by a value outside the list, such as an integer cast to fn.
    return "?";
}

void reset() {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    // Passing false leaves scripted mode with an empty script, not simulated mode.
    detail::clear(s, false);
}

void push_req_resp(req_resp_answer answer) {
    // Capturing by reference is sound because scripting runs the lambda before it returns, while
    // answer still exists.
    scripting([&](detail::script& a) { a.req_resp.push_back(std::move(answer)); });
}
void push_send_request(send_answer answer) {
    scripting([&](detail::script& a) { a.send_request.push_back(answer); });
}
void push_send(send_answer answer) {
    scripting([&](detail::script& a) { a.send.push_back(answer); });
}
void push_recv(recv_answer answer) {
    scripting([&](detail::script& a) { a.recv.push_back(std::move(answer)); });
}
void push_heartbeat(std::int32_t result) {
    scripting([&](detail::script& a) { a.heartbeat.push_back(result); });
}

void set_default_req_resp(req_resp_answer answer) {
    // Replaces the previous default and leaves queued answers alone; reset() puts the initial
    // default back.
    scripting([&](detail::script& a) { a.default_req_resp = std::move(answer); });
}
void set_default_send_request(send_answer answer) {
    scripting([&](detail::script& a) { a.default_send_request = answer; });
}
void set_default_heartbeat(std::int32_t result) {
    scripting([&](detail::script& a) { a.default_heartbeat = result; });
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the installed API takes the payload by value
mts_msg make_message(std::optional<bytes> payload, std::uint32_t token,
                     std::optional<std::uint32_t> reported_size) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    mts_msg msg;
    // The message enters the registry that both modes share and reset() empties. Unlike the push
    // functions, this leaves the mode as it is.
    static_cast<void>(s.messages.put(&msg, payload, token, reported_size));
    return msg;
}

std::vector<call> calls() {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    // The copy is complete before the lock is released, so later calls do not change the caller's
    // list.
    return s.log;
}

std::vector<call> calls(fn f) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    std::vector<call> out;
    // Matches keep the order in which they were logged.
    std::ranges::copy_if(s.log, std::back_inserter(out), [f](const call& c) { return c.function == f; });
    return out;
}

std::size_t count(fn f) {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    // Counts in place, without copying entries as calls(f).size() would; the cast is needed
    // because count_if returns a signed type.
    return static_cast<std::size_t>(std::ranges::count_if(s.log, [f](const call& c) { return c.function == f; }));
}

std::vector<drop> drops() {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    return s.drop_log;
}

std::size_t live_messages() {
    state& s = the_state();
    std::lock_guard lock(s.mutex);
    return s.messages.live();
}

}  // namespace mts_standin
