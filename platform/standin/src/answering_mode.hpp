// How the stand-in answers the five transport functions that reach a
// daemon: one interface, three modes (scripted_mode.cpp, simulated_mode.cpp,
// replay_mode.cpp). The entry points (transport.cpp) build the call, hand it
// to the mode answering now and log it with the result; a mode fills in
// what the call got (reply buffer, message) and returns the result. Every
// function is called with the stand-in's mutex held.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "daemon_process_members.hpp"
#include "message_registry.hpp"
#include "mts_standin.hpp"
#include "replay.hpp"
#include "sim_daemon.hpp"
#include "sim_scenario.hpp"

namespace mts_standin::detail {

class answering_mode {
public:
    answering_mode() = default;
    answering_mode(const answering_mode&) = delete;
    answering_mode& operator=(const answering_mode&) = delete;
    virtual ~answering_mode() = default;

    virtual std::int32_t req_resp(call& c, void** resp) = 0;
    virtual std::int32_t send_request(call& c, mts_msg* msg) = 0;
    virtual std::int32_t send(call& c, mts_msg* msg) = 0;
    virtual std::int32_t recv(call& c, mts_msg* msg, const mts_recv_opts* opts) = 0;
    virtual std::int32_t heartbeat(const call& c) = 0;
};

// What push_* and set_default_* queue.
struct script {
    std::deque<req_resp_answer> req_resp;
    std::deque<send_answer> send_request;
    std::deque<send_answer> send;
    std::deque<recv_answer> recv;
    std::deque<std::int32_t> heartbeat;
    req_resp_answer default_req_resp;
    send_answer default_send_request;
    std::int32_t default_heartbeat = 0;
};

// Each call takes the next queued answer of its function, or the default.
class scripted_mode final : public answering_mode {
public:
    explicit scripted_mode(message_registry& messages) : messages_(messages) {}

    std::int32_t req_resp(call& c, void** resp) override;
    std::int32_t send_request(call& c, mts_msg* msg) override;
    std::int32_t send(call& c, mts_msg* msg) override;
    std::int32_t recv(call& c, mts_msg* msg, const mts_recv_opts* opts) override;
    std::int32_t heartbeat(const call& c) override;

    script& answers() { return answers_; }

private:
    std::uint32_t token_of(const send_answer& answer);

    message_registry& messages_;
    script answers_;
};

// The simulated daemon answers, as a peer would.
class simulated_mode final : public answering_mode {
public:
    explicit simulated_mode(message_registry& messages) : messages_(messages) {}

    std::int32_t req_resp(call& c, void** resp) override;
    std::int32_t send_request(call& c, mts_msg* msg) override;
    std::int32_t send(call& c, mts_msg* msg) override;
    std::int32_t recv(call& c, mts_msg* msg, const mts_recv_opts* opts) override;
    std::int32_t heartbeat(const call& c) override;

    // Hands an asynchronous request or query to the daemon as send_request
    // or send would, filling no record: the token the daemon's reply will
    // carry, or 0 when the request was not delivered.
    std::uint32_t shadow_send(call c);

    sim_core::daemon& daemon() { return daemon_; }

private:
    std::int32_t asynchronous(call& c, mts_msg* msg, std::uint32_t& token);

    message_registry& messages_;
    // Fresh at start and at every mts_sim::reset(): the scenario that
    // MTS_SIM_SCENARIO names, or a plain fresh daemon.
    sim_core::daemon daemon_ = sim_core::fresh_daemon({}, daemon_process_members());
};

// Every answer from a capture. The simulated daemon is handed every
// request first, as in simulated mode, and its answer is thrown away: the
// program's view of the daemon (mts_sim_* queries) follows the requests as
// in a live run.
class replay_mode final : public answering_mode {
public:
    // What a mismatch is reported through, with the session holding it
    // last; null: a line on stderr as it happens.
    using mismatch_hook = void (*)(const mts_replay::session& session);

    replay_mode(mts_replay::capture recorded, mts_replay::order order, simulated_mode& shadow,
                message_registry& messages, mismatch_hook hook = nullptr)
        : session_(std::move(recorded), order), shadow_(shadow), messages_(messages), hook_(hook) {}

    std::int32_t req_resp(call& c, void** resp) override;
    std::int32_t send_request(call& c, mts_msg* msg) override;
    std::int32_t send(call& c, mts_msg* msg) override;
    std::int32_t recv(call& c, mts_msg* msg, const mts_recv_opts* opts) override;
    std::int32_t heartbeat(const call& c) override;

    [[nodiscard]] const mts_replay::session& session() const { return session_; }
    // The simulated daemon was reset: its tokens mean nothing any more.
    void forget_shadow_tokens() { shadow_tokens_.clear(); }

private:
    std::int32_t asynchronous(call& c, mts_msg* msg);
    void report_mismatch() const;

    mts_replay::session session_;
    simulated_mode& shadow_;
    message_registry& messages_;
    mismatch_hook hook_;
    // Recorded token -> the token the simulated daemon gave the request.
    std::map<std::uint32_t, std::uint32_t> shadow_tokens_;
};

}  // namespace mts_standin::detail
