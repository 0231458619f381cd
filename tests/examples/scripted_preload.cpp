// Preloaded after libmts_standin.so into a program that is not changed for
// it: scripts the stand-in before main, so that every request/response
// call is answered "busy" (the stand-in's scripted mode, from outside).
#include "mts_standin.hpp"

namespace {

constexpr std::int32_t SCRIPTED_BUSY = 0x5D000003;

[[gnu::constructor]] void script_the_stand_in() { mts_standin::set_default_req_resp({SCRIPTED_BUSY, {}}); }

}  // namespace
