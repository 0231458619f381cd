// The stand-in's lines under MTS_SOCKET_DEBUG=1 (debug_switch.hpp): the
// mode that answers, an endpoint opened in-process, a knob or fault rule
// that acted on a request.
#pragma once

#include "standin_state.hpp"

namespace mts_standin::detail {

bool debugging();
// One line "libmts_standin: ..." on standard error when debugging.
void debug_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "simulated", "scripted" or "replay" (caller holds the mutex).
const char* mode_name(const state& s);

}  // namespace mts_standin::detail
