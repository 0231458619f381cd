// Every exported function called once on its deepest ordinary path, with
// the stand-in scripted for it: the table that the small-stack and the
// concurrency tests run, each in its own way.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "snmpd_client.h"

namespace snmpd_test {

struct exported_call {
    std::string name;
    // Scripts the stand-in for one call on `handle` (may be called from
    // several threads at once: it only pushes answers).
    std::function<void(mts_handle handle)> script;
    // The call itself; returns nonzero when its outcome is not the expected one.
    std::function<int(mts_handle handle)> call;
    // False where the script queues answers that another thread's calls
    // would take (the stand-in's queues are shared by all handles).
    bool concurrent = true;
};

// Test names and messages show the entry's name.
inline void PrintTo(const exported_call& entry, std::ostream* out) { *out << entry.name; }

// One entry per exported function (and a second one where a function has a
// printing path, which needs more stack than the silent one).
std::vector<exported_call> exported_calls();

// Every cmi_req_resp answers 0 with this reply unless a call scripts
// otherwise: a 1032-byte record with info_type 1 and the trap status 7.
void set_default_reply();

}  // namespace snmpd_test
