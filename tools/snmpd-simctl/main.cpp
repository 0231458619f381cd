// snmpd-simctl: the control program of snmpd-simd. It sends its command's
// words as one control message over the daemon's socket and prints the
// answer (the state as JSON, the call history, or what was set), which may
// come in several datagrams (FLAG_MORE).
//
// It speaks only to a daemon of its own user or root, as the transport
// does: commands carry settings a test relies on, and answers are printed.
// Connecting, sending and waiting for the whole answer share one deadline.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "local_socket.hpp"
#include "replay.hpp"
#include "sim_scenario.hpp"
#include "wire.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

// How long a command may take in all, beyond the wait a `wait` command asks for.
constexpr std::chrono::milliseconds ANSWER_WAIT{5000};
constexpr std::uint32_t TOKEN = 1;

int usage(std::FILE* to, int code) {
    (void)std::fputs(
        "usage: snmpd-simctl [--socket PATH] COMMAND\n"
        "  state                              the daemon's whole state as JSON\n"
        "  set trap GROUP NAME STATUS         add or change a trap's status\n"
        "  set counter_cache A B C D          the four counter-cache values\n"
        "  set change_time HEX                the change-time bytes\n"
        "  faults RULES                       fault rules, as MTS_SIM_FAULTS takes them\n"
        "  knob NAME VALUE                    fail_next_requests N, unreachable 0|1,\n"
        "                                     fail_next_heartbeats N, lose_next_replies N,\n"
        "                                     resize_next_reply DELTA, delay_ms N, stall 0|1\n"
        "  load FILE                          the state, knobs and fault rules of a scenario\n"
        "  calls [--json] [--since N] [--clear]\n"
        "                                     the requests the daemon served (call history)\n"
        "  wait CALL [--feature NAME] [--since N] [--timeout MS]\n"
        "                                     until a request for CALL (a function's name or\n"
        "                                     an opcode) was served; exit 1 on the time-out\n"
        "  replay                             what diverged from the capture (--replay); exit 0 none,\n"
        "                                     1 a divergence, 2 not replaying\n"
        "  reset                              a fresh daemon, knobs off\n",
        to);
    return code;
}

int left_ms(clock_type::time_point deadline) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    return ms <= 0 ? 0 : static_cast<int>(ms > 3600000 ? 3600000 : ms);
}

// The whole wait a command may take: a `wait` command's own time-out and
// the usual allowance beside it.
clock_type::time_point deadline_for(const std::vector<std::string>& words) {
    auto total = ANSWER_WAIT;
    if (!words.empty() && words[0] == "wait") {
        for (std::size_t i = 1; i + 1 < words.size(); ++i) {
            if (words[i] != "--timeout") continue;
            const long v = std::strtol(words[i + 1].c_str(), nullptr, 10);
            if (v > 0 && v <= 3600000) total += std::chrono::milliseconds(v);
        }
    }
    return clock_type::now() + total;
}

}  // namespace

// One branch per form of the command line: NOLINTNEXTLINE(readability-function-cognitive-complexity)
int main(int argc, char** argv) {
    std::string path;
    int first = 1;
    if (first < argc && std::strcmp(argv[first], "--help") == 0) return usage(stdout, 0);
    if (first + 1 < argc && std::strcmp(argv[first], "--socket") == 0) {
        path = argv[first + 1];
        first += 2;
    } else if (first < argc && std::strncmp(argv[first], "--socket=", 9) == 0) {
        path = argv[first] + 9;
        first += 1;
    }
    if (first >= argc) return usage(stderr, 2);
    if (path.empty()) path = mts_wire::default_socket_path();

    std::vector<std::string> words_given(argv + first, argv + argc);
    std::vector<unsigned char> words;
    for (const std::string& w : words_given) words.insert(words.end(), w.c_str(), w.c_str() + w.size() + 1);
    // load FILE: the daemon gets the document itself, as one word.
    if (argc - first == 2 && std::strcmp(argv[first], "load") == 0) {
        std::string error;
        const auto text = sim_core::read_scenario_file(argv[first + 1], &error);
        if (!text || text->find('\0') != std::string::npos) {
            (void)std::fprintf(stderr, "snmpd-simctl: %s: %s\n", argv[first + 1],
                               text ? "not a JSON text" : error.c_str());
            return 2;
        }
        words.assign({'l', 'o', 'a', 'd', '\0'});
        words.insert(words.end(), text->begin(), text->end());
        words.push_back(0);
        if (words.size() > mts_wire::MAX_PAYLOAD) {
            (void)std::fprintf(
                stderr,
                "snmpd-simctl: %s: larger than one control message holds (%zu bytes); start the daemon "
                "with --scenario FILE\n",
                argv[first + 1], mts_wire::MAX_PAYLOAD - 6);
            return 2;
        }
    }
    if (words.size() > mts_wire::MAX_PAYLOAD) {
        (void)std::fprintf(stderr, "snmpd-simctl: command too long\n");
        return 2;
    }

    const auto deadline = deadline_for(words_given);
    const mts_socket::connection c = mts_socket::connect_to_daemon(path, deadline);
    if (c.fd < 0) {
        (void)std::fprintf(stderr, "snmpd-simctl: no daemon on %s: %s\n", path.c_str(),
                           mts_socket::connect_failure(c).c_str());
        return 1;
    }
    const int fd = c.fd;

    mts_wire::message m;
    m.type = mts_wire::kind::control;
    m.token = TOKEN;
    m.flags = mts_wire::FLAG_PAYLOAD;
    const auto datagram = mts_wire::encode(m, words.data(), words.size());
    for (;;) {
        const ssize_t sent = ::send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(datagram.size())) break;
        pollfd p{fd, POLLOUT, 0};
        if (sent < 0 && (errno == EAGAIN || errno == EINTR) && ::poll(&p, 1, left_ms(deadline)) > 0) continue;
        (void)std::fprintf(stderr, "snmpd-simctl: cannot send to %s: %s\n", path.c_str(),
                           sent < 0 && errno != EAGAIN ? std::strerror(errno) : "no room in time");
        ::close(fd);
        return 1;
    }

    // The answer's pieces, until one without FLAG_MORE; datagrams that are
    // not ours are skipped, and the deadline stays as it was.
    std::vector<unsigned char> buffer(mts_wire::MAX_MESSAGE);
    std::string text;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, left_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            (void)std::fprintf(stderr, "snmpd-simctl: no answer from %s\n", path.c_str());
            ::close(fd);
            return 1;
        }
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            (void)std::fprintf(stderr, "snmpd-simctl: the daemon closed the connection\n");
            ::close(fd);
            return 1;
        }
        mts_wire::message a;
        if (mts_wire::parse(buffer.data(), static_cast<std::size_t>(n), &a) != 0 || a.token != TOKEN) continue;
        if (a.type == mts_wire::kind::error) {
            (void)std::fprintf(stderr, "snmpd-simctl: the daemon refused the message (0x%08X)\n",
                               static_cast<unsigned>(a.status));
            ::close(fd);
            return 1;
        }
        if (a.type != mts_wire::kind::control_reply) continue;
        text.append(reinterpret_cast<const char*>(a.payload), a.payload_length);
        if ((a.flags & mts_wire::FLAG_MORE) != 0) continue;
        ::close(fd);
        // replay exits as snmpd-replay check does: 1 on a divergence, 2
        // when nothing is replayed or the report concludes nothing.
        const bool replay = words_given.size() == 1 && words_given[0] == "replay";
        if (a.status == 0) {
            (void)std::fwrite(text.data(), 1, text.size(), stdout);
            if (text.empty() || text.back() != '\n') (void)std::fputc('\n', stdout);
            if (std::fflush(stdout) != 0) return 1;
            if (!replay) return 0;
            const auto counts = mts_replay::read_report_counts(text);
            return !counts ? 2 : counts->diverged() ? 1 : 0;
        }
        (void)std::fprintf(stderr, "snmpd-simctl: %s\n", text.c_str());
        return replay ? 2 : 1;
    }
}
