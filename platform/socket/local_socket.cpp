/*
 * Connects a non-blocking local socket to the daemon and hands it over only once the peer's uid
 * has been checked. connect_to_daemon retries while the backlog is full, waits out a connect in
 * progress, then reads the peer's credentials. A failure leaves fd at -1 and an errno value in the
 * result, which connect_failure turns into text. The deadline is absolute, so retries and waits
 * share one time budget.
 */
#include "local_socket.hpp"

#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "error_text.hpp"

namespace mts_socket {
namespace {

using clock_type = std::chrono::steady_clock;

// A full backlog answers a non-blocking connect with EAGAIN at once, and
// nothing can be polled for room in it: the connect is tried again, first
// soon, then at most this far apart.
constexpr std::chrono::milliseconds MAX_RETRY_PAUSE{20};

// Rounds up, so 0.3 ms left counts as 1 ms and not as expired; a passed deadline gives 0. The
// upper bound keeps the count within the int that poll takes.
std::chrono::milliseconds left(clock_type::time_point deadline) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now());
    return std::clamp(ms, std::chrono::milliseconds(0), std::chrono::milliseconds(1000000));
}

// A connect in progress: 0 once it is made within the time, else its errno.
int finish_connect(int fd, clock_type::time_point deadline) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, static_cast<int>(left(deadline).count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return errno;
        if (ready == 0) return ETIMEDOUT;
        int error = 0;
        socklen_t size = sizeof error;
        // poll reports a failed connect as ready too; SO_ERROR tells the outcome, 0 for a
        // connection made.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
        return error;
    }
}

}  // namespace

bool read_peer(int fd, ucred* peer) {
    *peer = ucred{};
    socklen_t size = sizeof *peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, peer, &size) == 0;
}

bool trusted_uid(uid_t uid) { return uid == ::geteuid() || uid == 0; }

connection connect_to_daemon(const std::string& path, clock_type::time_point deadline) {
    connection c;
    sockaddr_un addr{};
    // The terminating null must fit as well, so a path exactly as long as sun_path is already
    // refused.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        c.error = path.empty() ? EINVAL : ENAMETOOLONG;
        return c;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        c.error = errno;
        return c;
    }
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int error = 0;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) error = errno;
        if (error == EINTR) continue;
        if (error == EINPROGRESS) error = finish_connect(fd, deadline);
        if (error == 0) break;
        if (error == EAGAIN && left(deadline).count() > 0) {
            std::this_thread::sleep_for(std::min(pause, left(deadline)));
            // The pauses run 1, 2, 4, 8, 16, then 20 ms.
            pause = std::min(pause * 2, MAX_RETRY_PAUSE);
            continue;
        }
        ::close(fd);
        c.error = error == EAGAIN ? ETIMEDOUT : error;
        return c;
    }
    if (!read_peer(fd, &c.peer)) {
        c.error = errno;
    } else if (!trusted_uid(c.peer.uid)) {
        c.error = EACCES;
    } else {
        c.fd = fd;
        return c;
    }
    ::close(fd);
    return c;
}

std::string connect_failure(const connection& c) {
    // EACCES can also come from connect itself, when file permissions refuse the socket; peer is
    // then still zeroed, and its pid of 0 selects the general text below.
    if (c.error == EACCES && c.peer.pid != 0)
        return "the daemon there runs as uid " + std::to_string(c.peer.uid) +
               ", neither this user nor root; not speaking to it";
    if (c.error == ETIMEDOUT) return "the daemon did not take the connection in time";
    return snmpd::host::error_text(c.error).c_str();
}

}  // namespace mts_socket
