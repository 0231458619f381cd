// The daemon's memory under each kind of flood (by hand:
// cmake --build build/host --target snmpd_flood_bench, then run it): for
// each, a fresh snmpd-simd, the flood until the daemon's bound stops
// it, then the daemon's peak (VmHWM) and what it holds once the flooding
// clients have gone (VmRSS). Then snmpd-simctl's peak (its maximum
// resident size, from wait4) reading the largest true answer, and against
// a peer that answers without end. A benchmark, not a test: it prints
// figures.
//
// Figures of the rows the bounds of answers and commands changed (x86-64,
// glibc, KiB; the whole table is in docs/host-daemon.md), before and after:
//   queued commands (256 connections, 600 heart-beats unread, 64 loads of
//   64 KiB each): daemon peak 705768 and after 725768, kept; now 30560
//   and 8096 (max_queued_commands, the heap trimmed as clients go).
//   calls --json of the longest full history (16384 calls, some 55 MB):
//   the reader was disconnected (max_reply_bytes) with the daemon at 87004;
//   now read whole, daemon peak 22528 (the history's own 18 MiB stays),
//   snmpd-simctl's peak 67180.
//   snmpd-simctl against a peer answering without end: 526404 when this
//   benchmark's peer stopped at 256 MiB (without end: 4.2 GB in 5 s); now
//   264640, stopping at MAX_ANSWER_BYTES (128 MiB, the buffer's growth
//   twice that); `wait` the same.
//
//   snmpd_flood_bench
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "daemon_process.hpp"
#include "wire.hpp"

namespace {

using mts_wire::bytes;
using mts_wire::kind;

using daemon_proc = snmpd_bench::daemon_process;

// Returns a connected descriptor that the caller must close, or -1 when the daemon refuses. The
// path and its terminator must fit sun_path, as the short /tmp path of daemon_process does.
int connect_to(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // On a Unix socket, datagrams the peer has not read yet count against the sender's buffer, so
    // asking for 4 MiB lets more requests queue before a send meets EAGAIN. The kernel may grant
    // less.
    int size = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    return fd;
}

// Encodes one datagram. FLAG_PAYLOAD is set even for an empty payload, and `flags` only adds to
// it.
bytes message(kind k, std::uint32_t token, std::uint32_t opcode, std::uint32_t op_kind, const bytes& payload,
              std::uint32_t flags = 0) {
    mts_wire::message m;
    m.type = k;
    m.token = token;
    m.opcode = opcode;
    m.op_kind = op_kind;
    m.flags = mts_wire::FLAG_PAYLOAD | flags;
    return mts_wire::encode(m, payload.data(), payload.size());
}

// The words travel as one payload, each ended by its own zero byte: {"knob", "stall", "1"} gives 5
// + 6 + 2 = 13 bytes.
bytes control(std::uint32_t token, const std::vector<std::string>& words) {
    bytes text;
    for (const auto& w : words) text.insert(text.end(), w.c_str(), w.c_str() + w.size() + 1);
    return message(kind::control, token, 0, 0, text);
}

// Sends and waits for room, at most `ms` in all; false when it could not.
bool send_all(int fd, const bytes& d, int ms = 2000) {
    // Each turn counts as 10 ms even if poll returns early, so 200 allows at most 20 tries, and 5
    // allows one try followed by one poll.
    for (int waited = 0; waited < ms; waited += 10) {
        if (::send(fd, d.data(), d.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(d.size()))
            return true;
        // Only a full buffer is worth waiting for. A closed connection ends the loop at once, as
        // an error and not a signal because of MSG_NOSIGNAL.
        if (errno != EAGAIN) return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
    return false;
}

// Reads what has come, for up to `ms`; how many datagrams.
int drain(int fd, int ms) {
    int n = 0;
    std::vector<unsigned char> buffer(mts_wire::MAX_MESSAGE);
    // The wait starts anew with each datagram, so this returns after `ms` of silence, or as soon
    // as the peer closes or the read fails.
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, ms) > 0 && ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) ++n;
    return n;
}

void ctl(const std::string& path, const std::vector<std::string>& words) {
    const int fd = connect_to(path);
    if (fd < 0) return;
    send_all(fd, control(1, words));
    // Waiting here gives the daemon time to answer the command before the connection closes and a
    // flood begins.
    drain(fd, 2000);
    ::close(fd);
}

// One row of the table. `run` must leave open the connections whose load is to be measured, since
// main reads the peak before closing them.
struct flood {
    const char* name;
    std::vector<std::string> daemon_args;
    // Floods the daemon at `path`; the connections it leaves open.
    std::function<std::vector<int>(const std::string& path)> run;
};

// `n` connections, each sending `count` copies of `d` with tokens from 1.
std::vector<int> connections_sending(const std::string& path, int n, int count,
                                     const std::function<bytes(std::uint32_t)>& d) {
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) {
        const int fd = connect_to(path);
        if (fd < 0) break;
        fds.push_back(fd);
        // With a count of 0 the loop is skipped and `d` is never called, so it may be null. A
        // message that finds no room ends this connection's turn, and the next one still gets its
        // own.
        for (int t = 1; t <= count; ++t)
            if (!send_all(fd, d(static_cast<std::uint32_t>(t)), 200)) break;
    }
    return fds;
}

// 16384 registrations whose 255-byte names are a number, '-' and ESC
// bytes (six bytes each in JSON): the longest lines the history writes.
void fill_history_with_long_lines(const std::string& path) {
    const int fd = connect_to(path);
    for (std::uint32_t t = 1; t <= 16384; ++t) {
        bytes record(260, 0);
        std::memset(record.data(), 0x1B, 255);
        const std::string number = std::to_string(t) + "-";
        std::memcpy(record.data(), number.data(), number.size());
        send_all(fd, message(kind::req_resp, t, 4852, 3, record));
        if (t % 256 == 0) drain(fd, 20);
    }
    drain(fd, 100);
    ::close(fd);
}

// snmpd-simctl ARGS... against the daemon at `path`: its maximum resident
// size in KiB, and its exit status.
std::pair<long, int> simctl_peak(const std::string& path, const std::vector<std::string>& words) {
    std::vector<std::string> args{SNMPD_SIMCTL_PATH, "--socket", path};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv(args.size() + 1, nullptr);
    std::transform(args.begin(), args.end(), argv.begin(), [](std::string& a) { return a.data(); });
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const bool started = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    if (!started) return {-1, -1};
    int status = 0;
    rusage use{};
    (void)::wait4(pid, &status, 0, &use);
    return {use.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A peer of the same user that answers any command with endless pieces,
// each flagged FLAG_MORE, for at most twice the answer bound; simctl's peak.
std::pair<long, int> simctl_against_endless_answers(const std::vector<std::string>& words) {
    char tmpl[] = "/tmp/snmpd-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return {-1, -1};
    const std::string dir = tmpl;
    const std::string path = dir + "/sock";
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 4) != 0)
        return {-1, -1};
    std::thread peer([listener] {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::vector<unsigned char> asked(mts_wire::MAX_MESSAGE);
        const ssize_t n = ::recv(fd, asked.data(), asked.size(), 0);
        mts_wire::message m;
        if (n > 0 && mts_wire::parse(asked.data(), static_cast<std::size_t>(n), &m) == 0) {
            const bytes filler(mts_wire::MAX_PAYLOAD, '{');
            const bytes d = message(kind::control_reply, m.token, 0, 0, filler, mts_wire::FLAG_MORE);
            for (std::size_t i = 0; i < 2 * mts_wire::MAX_ANSWER_BYTES / mts_wire::MAX_PAYLOAD; ++i)
                if (!send_all(fd, d, 10000)) break;
        }
        ::close(fd);
    });
    const auto r = simctl_peak(path, words);
    peer.join();
    ::close(listener);
    (void)::unlink(path.c_str());
    (void)::rmdir(dir.c_str());
    return r;
}

// 256 connections, each leaving 600 heart-beat answers unread (so that its
// commands wait), then sending 64 loads of a 65,429-byte word.
std::vector<int> queued_commands(const std::string& path) {
    const std::string load = std::string("load") + '\0' + std::string(65429, 'x');
    const bytes words(load.begin(), load.end());
    std::vector<int> fds = connections_sending(path, 256, 600, [](std::uint32_t t) {
        mts_wire::message m;
        m.type = kind::heartbeat;
        m.token = t;
        return mts_wire::encode(m, nullptr, 0);
    });
    for (const int fd : fds)
        for (std::uint32_t t = 1; t <= 64; ++t)
            if (!send_all(fd, message(kind::control, 1000 + t, 0, 0, words), 5)) break;
    return fds;
}

// The longest history read whole as JSON, as a client reads it.
std::vector<int> history_read_whole(const std::string& path) {
    fill_history_with_long_lines(path);
    const int asker = connect_to(path);
    send_all(asker, control(1, {"calls", "--json"}));
    std::vector<unsigned char> b(mts_wire::MAX_MESSAGE);
    for (int i = 0; i < 100000; ++i) {
        pollfd p{asker, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(asker, b.data(), b.size(), 0);
        mts_wire::message m;
        if (n <= 0 || mts_wire::parse(b.data(), static_cast<std::size_t>(n), &m) != 0 ||
            (m.flags & mts_wire::FLAG_MORE) == 0)
            break;
    }
    return std::vector<int>{asker};
}

std::vector<flood> floods() {
    const bytes biggest(mts_wire::MAX_PAYLOAD, 0);
    const bytes feature(260, 0);
    std::vector<flood> out;
    out.push_back({"stall: the largest requests, 64 connections", {}, [biggest](const std::string& path) {
                       ctl(path, {"knob", "stall", "1"});
                       return connections_sending(path, 64, 100, [&](std::uint32_t t) {
                           return message(kind::req_resp, t, 4852, 3, biggest);
                       });
                   }});
    out.push_back({"delay_ms 600000: registrations, 64 connections", {}, [feature](const std::string& path) {
                       ctl(path, {"knob", "delay_ms", "600000"});
                       return connections_sending(path, 64, 300, [&](std::uint32_t t) {
                           return message(kind::req_resp, t, 4852, 3, feature);
                       });
                   }});
    out.push_back({"256 connections that never read, system information (1 KiB answers)",
                   {"--limit", "max_connections_per_process=4096"},
                   [](const std::string& path) {
                       bytes info(1032, 0);
                       info[3] = 1;  // info_type 1
                       std::vector<int> fds = connections_sending(path, 256, 0, nullptr);
                       // Round by round, so that every connection's answers pile up at once.
                       for (std::uint32_t t = 1; t <= 1500; ++t)
                           for (const int fd : fds)
                               send_all(fd, message(kind::req_resp, t, 1812, 1, info, mts_wire::FLAG_SLOT), 5);
                       return fds;
                   }});
    out.push_back({"huge names: role notices to max_role_name_bytes, then 64 states unread",
                   {},
                   [](const std::string& path) {
                       const int fd = connect_to(path);
                       for (std::uint32_t i = 0; i < 100; ++i) {
                           // snmp_role_user_req: rec_type, name_len, the name (control bytes: six to one in JSON)
                           bytes rec(9 + 11000, 1);
                           const std::uint32_t len = 11000;
                           rec[0] = rec[1] = rec[2] = 0;
                           rec[3] = 1;
                           rec[4] = static_cast<unsigned char>(len >> 24);
                           rec[5] = static_cast<unsigned char>(len >> 16);
                           rec[6] = static_cast<unsigned char>(len >> 8);
                           rec[7] = static_cast<unsigned char>(len);
                           rec[8] = static_cast<unsigned char>('A' + i % 26);
                           rec[9] = static_cast<unsigned char>('A' + i / 26);
                           rec.back() = 0;  // the name's terminator
                           send_all(fd, message(kind::req_resp, i + 1, 4851, 3, rec));
                           drain(fd, 50);
                       }
                       const int asker = connect_to(path);
                       for (std::uint32_t t = 1; t <= 64; ++t) send_all(asker, control(t, {"state"}));
                       return std::vector<int>{fd, asker};
                   }});
    out.push_back({"queued commands: 256 connections, 600 heart-beats unread, then 64 loads of 64 KiB each",
                   {"--limit", "max_connections_per_process=4096"},
                   queued_commands});
    out.push_back({"calls --json of a full history of the longest lines (16384 calls, ESC names)",
                   {"--limit", "max_call_history=16384"},
                   history_read_whole});
    out.push_back(
        {"a full call history (4096 registrations of 260 bytes)", {}, [feature](const std::string& path) {
             const int fd = connect_to(path);
             for (std::uint32_t t = 1; t <= 5000; ++t) {
                 send_all(fd, message(kind::req_resp, t, 4852, 3, feature));
                 if (t % 256 == 0) drain(fd, 20);
             }
             drain(fd, 100);
             const int asker = connect_to(path);
             send_all(asker, control(1, {"state"}));
             // The answer's first piece, read only so that the daemon sends it.
             std::vector<unsigned char> b(mts_wire::MAX_MESSAGE);
             pollfd p{asker, POLLIN, 0};
             if (::poll(&p, 1, 2000) > 0) (void)::recv(asker, b.data(), b.size(), 0);
             ::close(asker);
             return std::vector<int>{fd};
         }});
    return out;
}

}  // namespace

int main() {
    constexpr std::chrono::milliseconds settle{300};
    std::printf("snmpd-simd memory under floods (KiB): idle, peak during the flood, after the clients left\n");
    std::printf("| flood | idle RSS | peak (VmHWM) | after |\n|---|---:|---:|---:|\n");
    for (const flood& f : floods()) {
        daemon_proc d;
        d.start(f.daemon_args, true);
        const long idle = d.status_kib("VmRSS:");
        std::vector<int> fds = f.run(d.path);
        std::this_thread::sleep_for(settle);  // the daemon takes what is in its sockets
        const long peak = d.status_kib("VmHWM:");
        for (const int fd : fds) ::close(fd);
        std::this_thread::sleep_for(settle);
        const long after = d.status_kib("VmRSS:");
        std::printf("| %s | %ld | %ld | %ld |\n", f.name, idle, peak, after);
        (void)std::fflush(stdout);
    }

    std::printf(
        "\nsnmpd-simctl's peak (KiB, its maximum resident size)\n| answer | peak | exit |\n|---|---:|---:|\n");
    {
        daemon_proc d;
        d.start({"--limit", "max_call_history=16384"}, true);
        fill_history_with_long_lines(d.path);
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{"calls", "--json"}, std::vector<std::string>{"calls"}}) {
            const auto [kib, code] = simctl_peak(d.path, words);
            std::printf("| `%s` of a full history of the longest lines | %ld | %d |\n",
                        words.size() == 2 ? "calls --json" : "calls", kib, code);
        }
    }
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"state"},
          std::vector<std::string>{"wait", "snmp_register_feature", "--timeout", "20000"}}) {
        const auto [kib, code] = simctl_against_endless_answers(words);
        std::printf("| `%s` against a peer answering without end | %ld | %d |\n", words[0].c_str(), kib, code);
    }
    return 0;
}
