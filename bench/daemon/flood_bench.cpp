// The daemon's memory under each kind of flood (by hand:
// cmake --build build/host --target snmpd_flood_bench, then run it): for
// each, a fresh snmpd-simd, the flood until the daemon's bound stops
// it, then the daemon's peak (VmHWM) and what it holds once the flooding
// clients have gone (VmRSS). A benchmark, not a test: it prints figures.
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

std::vector<flood> floods() {
    // The lambdas below capture these payloads by value because they run after this function has
    // returned.
    const bytes biggest(mts_wire::MAX_PAYLOAD, 0);
    const bytes feature(260, 0);
    std::vector<flood> out;
    out.push_back({"stall: the largest requests, 64 connections", {}, [biggest](const std::string& path) {
                       ctl(path, {"knob", "stall", "1"});
                       return connections_sending(path, 64, 100, [&](std::uint32_t t) {
                           return message(kind::req_resp, t, 4852, 3, biggest);
                       });
                   }});
    // Up to 64 x 300 = 19200 registrations are offered, just under 5 MB of payload.
    out.push_back({"delay_ms 600000: registrations, 64 connections", {}, [feature](const std::string& path) {
                       ctl(path, {"knob", "delay_ms", "600000"});
                       return connections_sending(path, 64, 300, [&](std::uint32_t t) {
                           return message(kind::req_resp, t, 4852, 3, feature);
                       });
                   }});
    out.push_back({"256 connections that never read, system information (1 KiB answers)",
                   {"--limit", "max_connections_per_process=4096"},
                   [](const std::string& path) {
                       // The record's integers are big-endian, so a 1 in byte 3 makes the first
                       // word 1.
                       bytes info(1032, 0);
                       info[3] = 1;  // info_type 1
                       // Connections only, with no request yet. The rounds below ignore a failed
                       // send, so a full connection costs one try and a short poll per round and
                       // does not hold up the others.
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
                           // The length is big-endian and leaves out the terminator: 11000 is
                           // 0x2AF8, stored as 00 00 2A F8.
                           rec[4] = static_cast<unsigned char>(len >> 24);
                           rec[5] = static_cast<unsigned char>(len >> 16);
                           rec[6] = static_cast<unsigned char>(len >> 8);
                           rec[7] = static_cast<unsigned char>(len);
                           // Two leading letters make the 100 names distinct: i = 0 starts with
                           // AA, i = 27 with BB.
                           rec[8] = static_cast<unsigned char>('A' + i % 26);
                           rec[9] = static_cast<unsigned char>('A' + i / 26);
                           rec.back() = 0;  // the name's terminator
                           send_all(fd, message(kind::req_resp, i + 1, 4851, 3, rec));
                           // Taking the reply each time keeps unread answers on this connection
                           // from adding to the figure.
                           drain(fd, 50);
                       }
                       // Nothing reads from this connection, and it stays open until the peak has
                       // been taken.
                       const int asker = connect_to(path);
                       for (std::uint32_t t = 1; t <= 64; ++t) send_all(asker, control(t, {"state"}));
                       return std::vector<int>{fd, asker};
                   }});
    out.push_back(
        {"a full call history (4096 registrations of 260 bytes)", {}, [feature](const std::string& path) {
             const int fd = connect_to(path);
             // 5000 requests go 904 past the 4096 of the title, so the history has filled before
             // the state is asked for.
             for (std::uint32_t t = 1; t <= 5000; ++t) {
                 send_all(fd, message(kind::req_resp, t, 4852, 3, feature));
                 // Replies are taken every 256 requests so that they do not pile up; the 136 sent
                 // after the last such pause are left to the drain below.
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
             // The asker is already closed, but VmHWM is a high-water mark and still shows what
             // its answer cost.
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
        // A new daemon for each flood, because a process's VmHWM does not fall again and one
        // flood's peak would hide a smaller one after it. The destructor stops it at the end of
        // the turn.
        daemon_proc d;
        d.start(f.daemon_args, true);
        const long idle = d.status_kib("VmRSS:");
        std::vector<int> fds = f.run(d.path);
        std::this_thread::sleep_for(settle);  // the daemon takes what is in its sockets
        // Read while the flood's connections are still open; closing them first would let the
        // daemon drop what it holds for them.
        const long peak = d.status_kib("VmHWM:");
        for (const int fd : fds) ::close(fd);
        std::this_thread::sleep_for(settle);
        // VmRSS, not VmHWM: the current size shows what was given back.
        const long after = d.status_kib("VmRSS:");
        std::printf("| %s | %ld | %ld | %ld |\n", f.name, idle, peak, after);
        (void)std::fflush(stdout);
    }
    return 0;
}
