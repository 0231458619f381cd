// The endpoint's connection: made, lost, written to; and the exchange of a
// request for its answer.
#include "endpoint.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mts_socket {

using mts_wire::bytes;

endpoint::~endpoint() {
    if (fd_ >= 0) ::close(fd_);
}

bool endpoint::connect_locked() {
    if (fd_ >= 0) return !shut_;
    if (closed_) return false;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    // Requests carry passwords: only a daemon of this process's own user
    // (or root) is spoken to, never one that another user put on the path.
    ucred peer{};
    socklen_t peer_size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
        (peer.uid != ::geteuid() && peer.uid != 0)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    shut_ = false;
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

// Writes one datagram: 0, or -1 when it could not be handed over. A
// connection found dead on the first try (the daemon restarted since the
// last call) is made again once. *generation gets the connection's number.
int endpoint::send_locked(std::unique_lock<std::mutex>& lock, const bytes& datagram,
                          std::uint64_t* generation) {
    if (datagram.size() > mts_wire::MAX_MESSAGE) return -1;
    bool retried = false;
    const auto give_up = after_ack_wait();
    for (;;) {
        const bool fresh = fd_ < 0;
        if (!connect_locked()) return -1;
        *generation = generation_;
        const ssize_t n = ::send(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(datagram.size())) return 0;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The daemon has not read what this connection sent before.
            if (clock_type::now() >= give_up) return -1;
            pollfd p{fd_, POLLOUT, 0};
            lock.unlock();
            static_cast<void>(::poll(&p, 1, 50));
            lock.lock();
            if (generation_ != *generation) return -1;
            continue;
        }
        disconnect_locked();
        if (fresh || retried) return -1;
        retried = true;
    }
}

bool endpoint::exchange(mts_wire::message m, const void* payload, std::size_t length,
                        clock_type::time_point deadline, arrived* answer, bool* written) {
    std::unique_lock lock(mutex_);
    *written = false;
    m.token = fresh_token_locked();
    const bytes datagram = mts_wire::encode(m, payload, length);
    awaited_.insert(m.token);
    std::uint64_t generation = 0;
    if (send_locked(lock, datagram, &generation) != 0) {
        awaited_.erase(m.token);
        return false;
    }
    *written = true;
    const waited w = wait_locked(lock, deadline, generation, awaiting::answer, m.token);
    awaited_.erase(m.token);
    if (w != waited::ready) return false;
    const auto it = answers_.find(m.token);
    *answer = std::move(it->second);
    answers_.erase(it);
    return true;
}

void endpoint::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    disconnect_locked();
}

}  // namespace mts_socket
