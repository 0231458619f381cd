// The endpoint's connection: made, lost, written to; and the exchange of a
// request for its answer.
#include "endpoint.hpp"

#include "local_socket.hpp"
#include "socket_debug.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace mts_socket {
namespace {

// A capture set for replay (MTS_STANDIN_REPLAY) means the program is being
// checked against it: linked with this transport it would talk to a live
// daemon instead, so it talks to none, and says why once.
bool replay_requested() {
    static const bool requested = [] {
        const char* capture = std::getenv("MTS_STANDIN_REPLAY");
        if (capture == nullptr || *capture == '\0') return false;
        (void)std::fprintf(stderr,
                           "libmts_socket: MTS_STANDIN_REPLAY is set, so this program is being replayed; "
                           "not connecting to snmpd-simd (replay needs libmts_standin.so: run the program "
                           "with LD_PRELOAD=libmts_standin.so.1, or by snmpd-replay check)\n");
        return true;
    }();
    return requested;
}

}  // namespace

using mts_wire::bytes;

endpoint::~endpoint() {
    if (fd_ >= 0) ::close(fd_);
}

// Connects with the mutex released, so that the other threads' calls keep
// their own time-outs; a thread that finds another connecting waits for it
// (until its own deadline) rather than connecting twice.
bool endpoint::connect_locked(std::unique_lock<std::mutex>& lock, clock_type::time_point deadline) {
    for (;;) {
        if (fd_ >= 0) return !shut_;
        if (closed_ || replay_requested()) return false;
        if (!connecting_) break;
        // Another thread clears connecting_ while this one waits.
        // cppcheck-suppress knownConditionTrueFalse
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && connecting_) return false;
    }
    connecting_ = true;
    lock.unlock();
    debug_line("connecting to %s, waiting up to %lld ms", path_.c_str(), ms_until(deadline));
    const connection c = connect_to_daemon(path_, deadline);
    if (c.fd < 0) {
        debug_line("%s: %s", path_.c_str(), failure_reason(path_, c).c_str());
    } else {
        debug_line("connected to %s (the daemon's pid %d)", path_.c_str(), static_cast<int>(c.peer.pid));
    }
    lock.lock();
    connecting_ = false;
    changed_.notify_all();
    if (c.fd < 0) return false;
    if (closed_) {
        ::close(c.fd);
        return false;
    }
    // Blocking, so that a receive waits under SO_RCVTIMEO instead of a
    // poll; sends say MSG_DONTWAIT themselves.
    if (::fcntl(c.fd, F_SETFL, 0) != 0) {
        ::close(c.fd);
        return false;
    }
    fd_ = c.fd;
    shut_ = false;
    receive_timeout_ms_ = -1;
    return true;
}

// The connection is gone: every caller waiting on it returns. A thread
// reading fd_ at this moment is woken by the shutdown and closes it.
void endpoint::disconnect_locked() {
    if (fd_ < 0 || shut_) return;
    if (reading_) {
        ::shutdown(fd_, SHUT_RDWR);
        shut_ = true;
    } else {
        ::close(fd_);
        fd_ = -1;
    }
    ++generation_;
    changed_.notify_all();
}

void endpoint::close_shut_locked() {
    ::close(fd_);
    fd_ = -1;
    shut_ = false;
}

std::uint32_t endpoint::fresh_token_locked() {
    std::uint32_t token = next_token_++;
    if (token == 0) token = next_token_++;  // 0 means "no token"
    return token;
}

// Writes one datagram: 0, or -1 when it could not be handed over by the
// deadline (or within the wait for an acknowledgement, when that is
// sooner). A connection found dead on the first try (the daemon restarted
// since the last call) is made again once. *generation gets the
// connection's number.
int endpoint::send_locked(std::unique_lock<std::mutex>& lock, const bytes& datagram,
                          clock_type::time_point deadline, std::uint64_t* generation) {
    if (datagram.size() > mts_wire::MAX_MESSAGE) return -1;
    bool retried = false;
    const auto give_up = std::min(after_ack_wait(), deadline);
    for (;;) {
        const bool fresh = fd_ < 0;
        if (!connect_locked(lock, give_up)) return -1;
        *generation = generation_;
        const ssize_t n = ::send(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(datagram.size())) return 0;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The daemon has not read what this connection sent before.
            if (clock_type::now() >= give_up) {
                debug_line("%s: the daemon took nothing in time (it does not read)", path_.c_str());
                return -1;
            }
            pollfd p{fd_, POLLOUT, 0};
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - clock_type::now());
            lock.unlock();
            static_cast<void>(::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 50))));
            lock.lock();
            if (generation_ != *generation) return -1;
            continue;
        }
        disconnect_locked();
        if (fresh || retried) return -1;
        debug_line("%s: the connection was found dead; connecting again", path_.c_str());
        retried = true;
    }
}

bool endpoint::exchange(mts_wire::message m, const void* payload, std::size_t length,
                        clock_type::time_point deadline, arrived* answer, bool* written) {
    std::unique_lock lock(mutex_);
    *written = false;
    m.token = fresh_token_locked();
    const bytes datagram = mts_wire::encode(m, payload, length);
    awaited_.push_back(m.token);
    std::uint64_t generation = 0;
    if (send_locked(lock, datagram, deadline, &generation) != 0) {
        stop_awaiting_locked(m.token);
        return false;
    }
    *written = true;
    const waited w = wait_locked(lock, deadline, generation, awaiting::answer, m.token);
    stop_awaiting_locked(m.token);
    if (w != waited::ready) return false;
    const auto it = find_answer_locked(m.token);
    *answer = std::move(*it);
    answers_.erase(it);
    return true;
}

void endpoint::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    disconnect_locked();
    changed_.notify_all();  // a call waiting for another's connect returns now
}

}  // namespace mts_socket
