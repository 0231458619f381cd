// The stand-in's one state and the choice of the mode that answers.
#include "standin_state.hpp"

namespace mts_standin::detail {

answering_mode& state::answering() {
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
    s.simulated.daemon() = mts_sim::detail::fresh_daemon();
    s.scripted.answers() = script{};
    s.log.clear();
    s.drop_log.clear();
    s.messages.clear();
    if (s.replay) s.replay->forget_shadow_tokens();
}

}  // namespace mts_standin::detail
