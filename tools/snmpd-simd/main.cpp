// snmpd-simd: the simulated daemon as a process. One epoll loop serves
// every client over an AF_UNIX SOCK_SEQPACKET socket and never blocks on
// one of them; the simulation itself is the one the in-process stand-in
// hosts (platform/sim).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "local_socket.hpp"
#include "monitor.hpp"
#include "replay.hpp"
#include "server.hpp"
#include "socket_activation.hpp"
#include "wire.hpp"

namespace {

using snmpd_simd::bytes;
using snmpd_simd::client_id;

using snmpd_simd::limit;

// Bounds: limits.hpp (a client over one is disconnected, and the others go
// on); this one is the loop's fairness, not a bound.
constexpr int MESSAGES_PER_WAKEUP = 64;  // then the next client's turn

std::int64_t monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void complain(const std::string& what) {
    std::fprintf(stderr, "snmpd-simd: %s\n", what.c_str());
    std::fflush(stderr);
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The directory that holds the socket must be the user's own and closed to
// others: nobody else can then replace the socket, or a lock file, under it.
bool safe_directory(const std::string& dir, bool create) {
    if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        complain(errno_text("cannot create " + dir));
        return false;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        complain(errno_text("cannot use directory " + dir));
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        complain("refusing " + dir +
                 ": the socket's directory must be a directory of the user's own, writable by "
                 "nobody else");
        return false;
    }
    return true;
}

struct client {
    pid_t pid = 0;
    std::deque<bytes> out;
    std::size_t out_bytes = 0;  // queued in out
    bool want_write = false;
};

class event_loop final : public snmpd_simd::sink {
public:
    event_loop(int epoll_fd, snmpd_simd::monitor_format format)
        : epoll_(epoll_fd), format_(format), start_us_(monotonic_us()) {}

    snmpd_simd::server& sim() { return server_; }

    void accept_all(int listener) {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // EAGAIN, or out of descriptors: try at the next wakeup
            }
            ucred peer{};
            if (!mts_socket::read_peer(fd, &peer)) {
                complain(errno_text("closed a peer whose credentials cannot be read"));
                ::close(fd);
                continue;
            }
            if (!mts_socket::trusted_uid(peer.uid)) {
                complain("refused a peer of uid " + std::to_string(peer.uid) + " (pid " +
                         std::to_string(peer.pid) + ")");
                ::close(fd);
                continue;
            }
            // Connections that closed while this one waited in the backlog
            // still count until their hang-up is read: read them first.
            if (server_.connected(fd, peer.pid) == snmpd_simd::admission::refused &&
                (close_hung_up() == 0 ||
                 server_.connected(fd, peer.pid) == snmpd_simd::admission::refused)) {
                complain("refused pid " + std::to_string(peer.pid) + ": " + server_.admission_refusal());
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

    // Reads what a client sent, up to a fair share per wakeup.
    void readable(int fd) {
        static unsigned char buffer[mts_wire::MAX_MESSAGE];
        for (int i = 0; i < MESSAGES_PER_WAKEUP && clients_.count(fd) != 0; ++i) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
                close_client(fd, nullptr);
                return;
            }
            if (n == 0) {  // gone (SOCK_SEQPACKET: end of stream)
                close_client(fd, nullptr);
                return;
            }
            if (static_cast<std::size_t>(n) > sizeof buffer) {
                close_client(fd, "sent a message above the size bound");
                return;
            }
            server_.received(fd, buffer, static_cast<std::size_t>(n), now_ms());
        }
    }

    void writable(int fd) {
        const auto it = clients_.find(fd);
        if (it == clients_.end()) return;
        flush(fd, it->second);
    }

    void hung_up(int fd) { close_client(fd, nullptr); }

    // Closes the clients whose peer has gone and left nothing to read, as
    // the loop would at their hang-up; how many.
    std::size_t close_hung_up() {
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

    void send(client_id fd, bytes datagram) override {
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
            auto most = clients_.begin();
            for (auto i = clients_.begin(); i != clients_.end(); ++i)
                if (i->second.out_bytes > most->second.out_bytes) most = i;
            disconnect(most->first, "does not read its answers (max_reply_bytes)");
        }
    }

    void disconnect(client_id fd, const char* why) override {
        pending_close_.emplace_back(fd, why);  // not now: the server is mid-call
    }

    void monitor(const snmpd_simd::event& e) override {
        snmpd_simd::monitor_line(stdout, format_, monotonic_us() - start_us_, e);
    }

    // Carries out closes decided while the server was answering.
    void settle() {
        while (!pending_close_.empty()) {
            const auto [fd, why] = pending_close_.front();
            pending_close_.pop_front();
            if (clients_.count(fd) != 0) close_client(fd, why);
        }
    }

    void close_all() {
        while (!clients_.empty()) close_client(clients_.begin()->first, nullptr);
    }

    static std::int64_t now_ms() { return monotonic_us() / 1000; }

private:
    void flush(int fd, client& c) {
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

    void close_client(int fd, const char* why) {
        const auto it = clients_.find(fd);
        if (it == clients_.end()) return;
        if (why != nullptr) {
            complain("disconnected pid " + std::to_string(it->second.pid) + ": it " + why);
        }
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        queued_bytes_ -= it->second.out_bytes;
        clients_.erase(it);
        server_.disconnected(fd);
    }

    int epoll_;
    snmpd_simd::monitor_format format_;
    std::int64_t start_us_;
    snmpd_simd::server server_{*this};
    std::map<int, client> clients_;
    std::size_t queued_bytes_ = 0;  // in every client's out
    std::deque<std::pair<int, const char*>> pending_close_;  // and why (null: not logged)
};

// Holds PATH.lock for the daemon's life: whoever holds it owns the socket
// path. -1 when a live daemon holds it (or it cannot be used).
int take_path_lock(const std::string& lock_path) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            complain(errno_text("cannot open " + lock_path));
            return -1;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            if (errno == EWOULDBLOCK) {
                complain("another snmpd-simd is running on this socket; not displacing it");
            } else {
                complain(errno_text("cannot lock " + lock_path));
            }
            return -1;
        }
        // A daemon that was exiting may have removed the file after this
        // one opened it: the lock only counts on the file still at the path.
        struct stat held {}, at_path {};
        if (::fstat(fd, &held) == 0 && ::stat(lock_path.c_str(), &at_path) == 0 &&
            held.st_ino == at_path.st_ino && held.st_dev == at_path.st_dev)
            return fd;
        ::close(fd);
    }
    complain("cannot take " + lock_path);
    return -1;
}

int usage(std::FILE* to, int code) {
    std::fputs(
        "usage: snmpd-simd [--socket PATH] [--monitor[=text|json]] [--replay CAPTURE [--order strict|content]]\n"
        "                  [--limit NAME=VALUE]...\n"
        "Serves the simulated SNMP daemon on an AF_UNIX SOCK_SEQPACKET socket (default:\n"
        "$SNMPD_SIM_SOCKET, else $XDG_RUNTIME_DIR/snmpd-sim.sock, else /tmp/snmpd-sim-UID/sock)\n"
        "until SIGTERM or SIGINT. --monitor prints one line per request and answer.\n"
        "--replay answers every request from a tracer capture instead (docs/replay.md);\n"
        "snmpd-simctl replay shows what diverged, and so does the daemon when it ends.\n"
        "--limit sets one of its bounds (docs/host-daemon.md, \"Bounds\"):\n",
        to);
    std::fputs(snmpd_simd::limits_help().c_str(), to);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    snmpd_simd::monitor_format format = snmpd_simd::monitor_format::off;
    std::string capture_path;
    mts_replay::order order = mts_replay::order::strict;
    snmpd_simd::limits bounds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--limit" && i + 1 < argc) || arg.rfind("--limit=", 0) == 0) {
            std::string error;
            if (!bounds.set(arg == "--limit" ? argv[++i] : arg.substr(8), &error)) {
                complain(error);
                return 2;
            }
        } else if (arg == "--replay" && i + 1 < argc) {
            capture_path = argv[++i];
        } else if (arg == "--order" && i + 1 < argc && (std::strcmp(argv[i + 1], "strict") == 0 ||
                                                         std::strcmp(argv[i + 1], "content") == 0)) {
            order = std::strcmp(argv[++i], "strict") == 0 ? mts_replay::order::strict : mts_replay::order::content;
        } else if (arg == "--socket" && i + 1 < argc) {
            path = argv[++i];
        } else if (arg.rfind("--socket=", 0) == 0) {
            path = arg.substr(9);
        } else if (arg == "--monitor" || arg == "--monitor=text") {
            format = snmpd_simd::monitor_format::text;
        } else if (arg == "--monitor=json") {
            format = snmpd_simd::monitor_format::json;
        } else if (arg == "--help" || arg == "-h") {
            return usage(stdout, 0);
        } else {
            complain("unknown argument " + arg);
            return usage(stderr, 2);
        }
    }
    // The capture is read and checked whole before the socket exists: a
    // refused one is never half replayed.
    mts_replay::capture recorded;
    if (!capture_path.empty()) {
        std::string error;
        if (!mts_replay::load_capture(capture_path.c_str(), recorded, error)) {
            complain("capture refused: " + error);
            return 2;
        }
    }
    // A socket passed by the service manager is served as it is: its path
    // is the manager's, so the daemon neither locks, reclaims nor removes it.
    const snmpd_simd::passed_socket passed = snmpd_simd::take_passed_socket();
    if (passed.refused) {
        complain(passed.error);
        return 1;
    }
    const bool inherited = passed.fd >= 0;
    if (inherited) path = passed.path;
    const bool default_path = path.empty();
    if (default_path) path = mts_wire::default_socket_path();
    if (!inherited && path.find('/') == std::string::npos) path = "./" + path;
    sockaddr_un addr{};
    if (!inherited && path.size() >= sizeof addr.sun_path) {
        complain("socket path too long: " + path);
        return 1;
    }
    const std::string dir = path.substr(0, path.rfind('/') == 0 ? 1 : path.rfind('/'));
    // The last fallback lives in a directory of its own that the daemon makes.
    const bool make_dir = default_path && std::getenv("SNMPD_SIM_SOCKET") == nullptr &&
                          std::getenv("XDG_RUNTIME_DIR") == nullptr;
    if (!inherited && !safe_directory(dir, make_dir)) return 1;

    const std::string lock_path = path + ".lock";
    const int lock_fd = inherited ? -1 : take_path_lock(lock_path);
    if (!inherited && lock_fd < 0) return 1;

    // Nobody else holds the path: a socket file still there is a dead
    // daemon's, and is reclaimed.
    struct stat st {};
    if (!inherited && ::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            complain(path + " exists and is not a socket; not touching it");
            return 1;
        }
        if (::unlink(path.c_str()) != 0) {
            complain(errno_text("cannot remove the stale socket " + path));
            return 1;
        }
    }

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    const int signal_fd = ::signalfd(-1, &stop_signals, SFD_NONBLOCK | SFD_CLOEXEC);

    const int listener = inherited ? passed.fd : ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0 || signal_fd < 0) {
        complain(errno_text("cannot make the socket"));
        return 1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Mode 0600 from the start: no moment in which another user could connect.
    const mode_t old_mask = ::umask(0177);
    const int bound = inherited ? 0 : ::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::umask(old_mask);
    if (bound != 0 || (!inherited && ::listen(listener, 128) != 0)) {
        complain(errno_text("cannot listen on " + path));
        return 1;
    }

    const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listener, &ev);
    ev.data.fd = signal_fd;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, signal_fd, &ev);

    event_loop loop(epoll_fd, format);
    loop.sim().set_bounds(bounds);
    if (!capture_path.empty()) loop.sim().replay(std::move(recorded), order);
    std::printf("snmpd-simd: listening on %s\n", path.c_str());
    std::fflush(stdout);

    bool running = true;
    epoll_event events[64];
    while (running) {
        int timeout = -1;
        const std::int64_t due = loop.sim().next_due();
        if (due >= 0) {
            const std::int64_t left = due - event_loop::now_ms();
            timeout = left <= 0 ? 0 : static_cast<int>(left > 60000 ? 60000 : left);
        }
        const int n = ::epoll_wait(epoll_fd, events, 64, timeout);
        if (n < 0 && errno != EINTR) {
            complain(errno_text("epoll_wait"));
            break;
        }
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            const std::uint32_t what = events[i].events;
            if (fd == signal_fd) {
                running = false;
            } else if (fd == listener) {
                loop.accept_all(listener);
            } else {
                if ((what & EPOLLIN) != 0) loop.readable(fd);
                if ((what & EPOLLOUT) != 0) loop.writable(fd);
                // Hang-up after the last datagram was read.
                if ((what & (EPOLLHUP | EPOLLERR)) != 0 ||
                    ((what & EPOLLRDHUP) != 0 && (what & EPOLLIN) == 0))
                    loop.hung_up(fd);
            }
            loop.settle();
        }
        loop.sim().tick(event_loop::now_ms());
        loop.settle();
    }

    if (!capture_path.empty()) {
        const std::string report = loop.sim().replay_report();
        std::fprintf(stderr, "snmpd-simd: replay of %s:\n%s", capture_path.c_str(), report.c_str());
    }
    loop.close_all();
    ::close(listener);
    if (!inherited) {
        ::unlink(path.c_str());
        ::unlink(lock_path.c_str());
        ::close(lock_fd);
    }
    return 0;
}
