// One handle's endpoint: its connection to the daemon, made on first use
// and made again after the daemon went away, and its reader.
//
// Every request carries a token of the endpoint's own; answers are matched
// to their callers by token, never by order, so several threads may use
// one endpoint at once. One waiting thread at a time reads the socket for
// all of them (the others sleep on the endpoint's condition variable) and
// files what it reads: answers a caller waits for by token, replies for
// mts_recv in arrival order.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "time_unit.hpp"
#include "wire.hpp"

namespace mts_socket {

// Replies received and not yet taken by mts_recv: beyond this the oldest
// goes, so a feature that never receives cannot grow without bound.
inline constexpr std::size_t MAX_KEPT_REPLIES = 4096;

// A datagram from the daemon, as filed.
struct arrived {
    mts_wire::kind type = mts_wire::kind::error;
    std::uint32_t token = 0;
    std::int32_t status = 0;
    std::uint32_t flags = 0;
    mts_wire::bytes payload;
};

enum class taken : std::uint8_t { reply, timed_out, not_connected };

class endpoint {
public:
    explicit endpoint(std::string path) : path_(std::move(path)) {}
    endpoint(const endpoint&) = delete;
    endpoint& operator=(const endpoint&) = delete;
    ~endpoint();

    // Sends m with a fresh token and waits until `deadline` for the answer
    // carrying it, of any of the answer kinds. False when it could not be
    // handed over (*written false) or no answer came (*written true).
    bool exchange(mts_wire::message m, const void* payload, std::size_t length, clock_type::time_point deadline,
                  arrived* answer, bool* written);

    // Takes the kept reply of `token` (0: the oldest), waiting for it until
    // `deadline` (a deadline passed still reads what has arrived).
    taken take_reply(std::uint32_t token, clock_type::time_point deadline, arrived* out);

    // Makes no connection any more; calls waiting return as if it dropped.
    void close();

private:
    enum class waited : std::uint8_t { ready, timed_out, lost };
    enum class awaiting : std::uint8_t { answer, reply };

    // Connection (the caller holds mutex_).
    bool connect_locked(std::unique_lock<std::mutex>& lock, clock_type::time_point deadline);
    void disconnect_locked();
    void close_shut_locked();
    std::uint32_t fresh_token_locked();
    int send_locked(std::unique_lock<std::mutex>& lock, const mts_wire::bytes& datagram,
                    clock_type::time_point deadline, std::uint64_t* generation);

    // Reading (the caller holds mutex_).
    void file_arrival_locked(const unsigned char* data, std::size_t size);
    void keep_reply_locked(arrived a);
    bool read_step(std::unique_lock<std::mutex>& lock, int timeout_ms);
    ssize_t receive(int fd, unsigned char* buffer, int timeout_ms, int* error);  // the reader, unlocked
    [[nodiscard]] bool has_locked(awaiting what, std::uint32_t token) const;
    std::vector<arrived>::iterator find_answer_locked(std::uint32_t token);
    void stop_awaiting_locked(std::uint32_t token);
    std::deque<arrived>::iterator find_reply_locked(std::uint32_t token);
    waited wait_locked(std::unique_lock<std::mutex>& lock, clock_type::time_point deadline,
                       std::uint64_t generation, awaiting what, std::uint32_t token);

    const std::string path_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int fd_ = -1;
    bool shut_ = false;             // fd_ shut down, to be closed by the reader
    bool closed_ = false;           // mts_socket_close was called
    bool connecting_ = false;       // one thread connects, the mutex released
    std::uint64_t generation_ = 0;  // counts connections lost
    bool reading_ = false;          // one thread reads fd_
    // The reader's: a datagram of any size the daemon sends fits, so one
    // receive takes it whole (no peek at its length first); and the receive
    // time-out last set on fd_ (-1: none yet), set again only when a call's
    // differs, so that a call costs its send and one receive.
    std::unique_ptr<unsigned char[]> read_buffer_;
    int receive_timeout_ms_ = -1;
    std::uint32_t next_token_ = 1;
    // Tokens of answers callers wait for, and those answers as they arrive
    // (resp, ack, heartbeat_ack, error): as many as the threads in a call
    // at once, so plain vectors, searched; they keep their room, and a call
    // allocates no node for either.
    std::vector<std::uint32_t> awaited_;
    std::vector<arrived> answers_;
    std::deque<arrived> replies_;  // for mts_recv
};

}  // namespace mts_socket
