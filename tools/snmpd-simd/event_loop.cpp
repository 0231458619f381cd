#include "event_loop.hpp"

#include <malloc.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "local_socket.hpp"
#include "wire.hpp"

namespace snmpd_simd {
namespace {

// Bounds: limits.hpp (a client over one is disconnected, and the others go
// on). Each turn reads one datagram of each ready client (readable()).
constexpr int EVENTS_PER_WAIT = 64;
// Out of descriptors, accept() fails while the listener stays readable:
// the listener rests this long (clients wait in its backlog, each within
// its own time-out) instead of waking the loop at once again.
constexpr std::int64_t LISTENER_REST_MS = 100;
// As it ends, the daemon waits this long for each output's reader to take
// the last lines.
constexpr int LAST_LINES_WAIT_MS = 1000;
constexpr std::int64_t LIMIT_LINE_EVERY_MS = 60000;
// Bytes freed by clients that left before the heap is trimmed.
constexpr std::size_t TRIM_AFTER_BYTES = 1u << 20;

std::int64_t monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::int64_t now_ms() { return monotonic_us() / 1000; }

// SOCK_SEQPACKET reads 0 bytes both at the end of the stream and for an
// empty datagram from a peer still there (answered as too short).
bool peer_gone(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

event_loop::event_loop(int listener, int signal_fd, monitor_format format)
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      listener_(listener),
      signal_fd_(signal_fd),
      format_(format),
      start_us_(monotonic_us()) {
    if (epoll_ < 0) {
        log(std::string("cannot make the event loop: ") + std::strerror(errno));
        return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &ev);
    ev.data.fd = signal_fd_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, signal_fd_, &ev);
}

event_loop::~event_loop() {
    if (epoll_ >= 0) ::close(epoll_);
}

void event_loop::log(const std::string& what) {
    const std::string line = "snmpd-simd: " + what + "\n";
    log_out_.write(line);
}

void event_loop::accept_all() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) pause_listener(errno);
            return;  // EAGAIN: all taken
        }
        ucred peer{};
        if (!mts_socket::read_peer(fd, &peer)) {
            log(std::string("closed a peer whose credentials cannot be read: ") + std::strerror(errno));
            ::close(fd);
            continue;
        }
        if (!mts_socket::trusted_uid(peer.uid)) {
            log("refused a peer of uid " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) + ")");
            ::close(fd);
            continue;
        }
        // Connections that closed while this one waited in the backlog
        // still count until their hang-up is read: read them first.
        if (server_.connected(fd, peer.pid, now_ms()) == admission::refused &&
            (close_hung_up() == 0 || server_.connected(fd, peer.pid, now_ms()) == admission::refused)) {
            log("refused pid " + std::to_string(peer.pid) + ": " + server_.admission_refusal());
            ::close(fd);
            continue;
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            server_.disconnected(fd);
            ::close(fd);
            continue;
        }
        clients_[fd].pid = peer.pid;
    }
}

void event_loop::pause_listener(int error) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listener_, nullptr);
    const std::int64_t now = now_ms();
    listener_resumes_ms_ = now + LISTENER_REST_MS;
    // At the limit the daemon stays there while clients come and go: one
    // line, then at most one a minute.
    if (limit_said_ms_ < 0 || now - limit_said_ms_ >= LIMIT_LINE_EVERY_MS) {
        limit_said_ms_ = now;
        log(std::string("cannot accept a connection: ") + std::strerror(error) + " at " +
            std::to_string(clients_.size()) + " clients; new connections wait until one is free");
    }
}

void event_loop::resume_listener_if_due() {
    if (listener_resumes_ms_ < 0 || now_ms() < listener_resumes_ms_) return;
    listener_resumes_ms_ = -1;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &ev);
}

// One datagram per wake-up: the epoll set is level-triggered, so a
// connection with more waiting is reported again at the next turn, beside
// the others. A second receive here would, for a client that waits for its
// answer, only find nothing: a system call per request for no datagram.
void event_loop::readable(int fd) {
    static unsigned char buffer[mts_wire::MAX_MESSAGE];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) close_client(fd, nullptr);
            return;
        }
        if (n == 0 && peer_gone(fd)) {
            close_client(fd, nullptr);
            return;
        }
        if (static_cast<std::size_t>(n) > sizeof buffer) {
            close_client(fd, "sent a message above the size bound");
            return;
        }
        server_.received(fd, buffer, static_cast<std::size_t>(n), now_ms());
        return;
    }
}

void event_loop::writable(int fd) {
    const auto it = clients_.find(fd);
    if (it != clients_.end()) flush(fd, it->second);
}

void event_loop::send(client_id fd, bytes datagram) {
    const auto it = clients_.find(fd);
    if (it == clients_.end()) return;
    client& c = it->second;
    if (c.out.size() >= server_.bounds()[limit::max_replies_per_connection]) {
        disconnect(fd, "does not read its answers (max_replies_per_connection)");
        return;
    }
    c.out_bytes += datagram.size();
    queued_bytes_ += datagram.size();
    c.out.push_back(std::move(datagram));
    flush(fd, c);
    if (queued_bytes_ > server_.bounds()[limit::max_reply_bytes]) {
        // The connection that holds the most goes.
        const auto most = std::ranges::max_element(
            clients_, [](const auto& a, const auto& b) { return a.second.out_bytes < b.second.out_bytes; });
        disconnect(most->first, "does not read its answers (max_reply_bytes)");
    }
}

std::size_t event_loop::queued_bytes(client_id fd) const {
    const auto it = clients_.find(fd);
    return it != clients_.end() ? it->second.out_bytes : 0;
}

void event_loop::disconnect(client_id fd, const char* why) {
    pending_close_.emplace_back(fd, why);  // not now: the server is mid-call
}

// Closes the clients whose peer has gone and left nothing to read, as the
// loop would at their hang-up; how many.
std::size_t event_loop::close_hung_up() {
    std::vector<int> gone;
    for (const auto& [fd, c] : clients_) {
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) == 0 &&
            (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            gone.push_back(fd);
    }
    for (const int fd : gone) close_client(fd, nullptr);
    return gone.size();
}

void event_loop::monitor(const event& e) {
    if (format_ == monitor_format::off) return;
    static char storage[MONITOR_LINE_MAX];
    const std::size_t n = monitor_line(storage, format_, monotonic_us() - start_us_, e);
    if (n != 0) monitor_out_.write(storage, n);
}

void event_loop::flush(int fd, client& c) {
    while (!c.out.empty()) {
        const bytes& d = c.out.front();
        const ssize_t n = ::send(fd, d.data(), d.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0) {
            pending_close_.emplace_back(fd, nullptr);
            return;
        }
        c.out_bytes -= d.size();
        queued_bytes_ -= d.size();
        c.out.pop_front();
    }
    const bool want = !c.out.empty();
    if (want != c.want_write) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | (want ? EPOLLOUT : 0u);
        ev.data.fd = fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
        c.want_write = want;
    }
}

void event_loop::close_client(int fd, const char* why) {
    const auto it = clients_.find(fd);
    if (it == clients_.end()) return;
    if (why != nullptr) log("disconnected pid " + std::to_string(it->second.pid) + ": it " + why);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    queued_bytes_ -= it->second.out_bytes;
    freed_bytes_ += it->second.out_bytes;
    clients_.erase(it);
    freed_bytes_ += server_.disconnected(fd);
}

// What clients that left had queued (answers, held requests, commands) is
// given back to the system, not only to the heap, once it adds up: a
// flood's memory goes with the flood, in one trim for many clients.
void event_loop::give_back_memory() {
    if (freed_bytes_ < TRIM_AFTER_BYTES && !(clients_.empty() && freed_bytes_ != 0)) return;
    ::malloc_trim(0);
    freed_bytes_ = 0;
}

// Carries out closes decided while the server was answering.
void event_loop::settle() {
    while (!pending_close_.empty()) {
        const auto [fd, why] = pending_close_.front();
        pending_close_.pop_front();
        if (clients_.contains(fd)) close_client(fd, why);
    }
}

// An output with lines waiting is watched for room; one that cannot be
// watched (epoll takes no regular file or /dev/null) never keeps a line
// waiting anyway.
void event_loop::watch_output(line_writer& w, bool* watched) const {
    const bool want = w.pending() && w.poll_fd() >= 0;
    if (want == *watched) return;
    epoll_event ev{};
    ev.events = EPOLLOUT;
    ev.data.fd = w.poll_fd();
    if (want) {
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, w.poll_fd(), &ev) != 0) {
            w.cannot_poll();
            return;
        }
    } else {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, w.poll_fd(), nullptr);
    }
    *watched = want;
}

void event_loop::flush_outputs() {
    monitor_out_.flush();
    if (const std::uint64_t dropped = monitor_out_.take_unreported(); dropped != 0) {
        static char storage[MONITOR_LINE_MAX];
        monitor_out_.write(storage, dropped_line(storage, format_, monotonic_us() - start_us_, dropped));
    }
    log_out_.flush();
    if (const std::uint64_t dropped = log_out_.take_unreported(); dropped != 0)
        log(std::to_string(dropped) + " lines of this log were dropped, its reader lagged");
    watch_output(monitor_out_, &monitor_watched_);
    watch_output(log_out_, &log_watched_);
}

int event_loop::wait_ms() const {
    std::int64_t due = server_.next_due();
    if (listener_resumes_ms_ >= 0 && (due < 0 || listener_resumes_ms_ < due)) due = listener_resumes_ms_;
    if (due < 0) return -1;
    const std::int64_t left = due - now_ms();
    return left <= 0 ? 0 : static_cast<int>(left > 60000 ? 60000 : left);
}

void event_loop::run() {
    epoll_event events[EVENTS_PER_WAIT];
    while (running_) {
        const int n = ::epoll_wait(epoll_, events, EVENTS_PER_WAIT, wait_ms());
        if (n < 0 && errno != EINTR) {
            log(std::string("epoll_wait: ") + std::strerror(errno));
            break;
        }
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            const std::uint32_t what = events[i].events;
            if (fd == signal_fd_) {
                running_ = false;
            } else if (fd == listener_) {
                accept_all();
            } else if (clients_.contains(fd)) {
                if ((what & EPOLLIN) != 0) readable(fd);
                if ((what & EPOLLOUT) != 0) writable(fd);
                // Hang-up after the last datagram was read.
                if ((what & (EPOLLHUP | EPOLLERR)) != 0 || ((what & EPOLLRDHUP) != 0 && (what & EPOLLIN) == 0))
                    close_client(fd, nullptr);
            }
            // Otherwise an output with room again: flushed below.
            settle();
        }
        resume_listener_if_due();
        server_.tick(now_ms());
        settle();
        give_back_memory();
        flush_outputs();
    }
}

void event_loop::finish(const std::string& last_words) {
    while (!clients_.empty()) close_client(clients_.begin()->first, nullptr);
    monitor_out_.drain(LAST_LINES_WAIT_MS);
    if (monitor_out_.dropped() != 0)
        log(std::to_string(monitor_out_.dropped()) + " monitor lines were dropped in all, their reader lagged");
    if (!last_words.empty()) log_out_.write(last_words);
    log_out_.drain(LAST_LINES_WAIT_MS);
}

}  // namespace snmpd_simd
