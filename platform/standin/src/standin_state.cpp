// The stand-in's one state and the choice of the mode that answers.
#include "standin_state.hpp"

#include "standin_debug.hpp"

namespace mts_standin::detail {

bool is_request(fn f) {
    return f == fn::cmi_req_resp || f == fn::cmi_send_request || f == fn::mts_send || f == fn::sysmgr_heartbeat;
}

answering_mode& state::answering() {
    if (debugging()) {
        const char* mode = mode_name(*this);
        // Comparing pointers is enough: mode_name returns each literal from one place. The initial
        // null makes the first answer print its mode.
        if (mode != said_mode) debug_line("answering in %s mode", mode);
        said_mode = mode;
    }
    if (replay) return *replay;
    if (simulating) return simulated;
    return scripted;
}

state& the_state() {
    static state s;
    return s;
}

void clear(state& s, bool simulating) {
    s.simulating = simulating;
    s.simulated.daemon() = sim_core::fresh_daemon({}, daemon_process_members());
    s.scripted.answers() = script{};
    // Must come before the log is emptied: a log of five calls, three of them requests, adds 3 to
    // the running number.
    for (const call& c : s.log) s.requests_cleared += is_request(c.function) ? 1u : 0u;
    s.log.clear();
    // Times match log entries by position, so both lists are emptied together.
    s.log_time_us.clear();
    s.drop_log.clear();
    s.messages.clear();
    if (s.replay) s.replay->forget_shadow_tokens();
}

}  // namespace mts_standin::detail
