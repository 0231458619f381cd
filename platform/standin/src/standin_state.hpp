// The stand-in's one state, shared by the transport functions, the scripted
// API and the simulated daemon's API. Everything in it is guarded by
// state::mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "mts_standin.hpp"
#include "replay.hpp"
#include "sim_daemon.hpp"

namespace mts_standin::detail {

struct message {
    std::unique_ptr<unsigned char[]> payload;  // null: no payload
    std::uint32_t size = 0;
    std::uint32_t token = 0;
    bool dropped = false;
};

struct state {
    std::mutex mutex;
    // Simulated mode until a program scripts the stand-in.
    bool simulating = true;
    mts_sim::detail::daemon daemon;
    std::deque<req_resp_answer> req_resp;
    std::deque<send_answer> send_request;
    std::deque<send_answer> send;
    std::deque<recv_answer> recv;
    std::deque<std::int32_t> heartbeat;
    req_resp_answer default_req_resp;
    send_answer default_send_request;
    std::int32_t default_heartbeat = 0;
    std::vector<call> log;
    std::vector<drop> drop_log;
    std::map<std::uint64_t, message> messages;
    std::uint64_t next_message = 1;
    std::uint32_t next_token = 1;
    // Replay: while set, every answer comes from a capture; the simulated
    // daemon still sees each request (its answers unused), so that its
    // state queries stay meaningful. Not cleared by clear().
    std::unique_ptr<mts_replay::session> replay;
    // Recorded token -> the token the simulated daemon gave the request.
    std::map<std::uint32_t, std::uint32_t> shadow_tokens;
};

state& the_state();

// Clears the script, the log, the messages and the daemon, and sets the
// mode (caller holds the mutex).
void clear(state& s, bool simulating);

}  // namespace mts_standin::detail
