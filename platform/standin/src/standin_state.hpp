// The stand-in's one state, shared by the transport functions, the scripted
// API, the simulated daemon's API and the replay API. Everything in it is
// guarded by state::mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "answering_mode.hpp"
#include "message_registry.hpp"
#include "mts_standin.hpp"

namespace mts_standin::detail {

struct state {
    std::mutex mutex;
    message_registry messages;
    scripted_mode scripted{messages};
    simulated_mode simulated{messages};
    // Replay: while set, every answer comes from a capture, whatever the
    // mode underneath. Not cleared by clear().
    std::unique_ptr<replay_mode> replay;
    // Simulated mode until a program scripts the stand-in.
    bool simulating = true;
    std::vector<call> log;
    // When each call of the log was made, in µs since the stand-in started.
    std::vector<std::int64_t> log_time_us;
    // Requests of the logs that resets cleared: a request's number goes
    // on across resets, as in the daemon process's call history.
    std::uint64_t requests_cleared = 0;
    // Notified at every call logged (wait_for_call).
    std::condition_variable call_logged;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::vector<drop> drop_log;
    // Handles opened by mts_socket_open, in-process; resets leave them
    // open, as a program's endpoint stays open across its tests.
    std::set<mts_handle> endpoints;
    mts_handle next_endpoint = 1;
    // The mode last said under MTS_SOCKET_DEBUG (null: none yet).
    const char* said_mode = nullptr;

    // The mode that answers now.
    answering_mode& answering();
};

state& the_state();

// A call the daemon is asked to serve (the calls of the call history).
bool is_request(fn f);

// Clears the script, the log, the messages and the daemon, and sets the
// mode (caller holds the mutex).
void clear(state& s, bool simulating);

}  // namespace mts_standin::detail
