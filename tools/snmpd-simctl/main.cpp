// snmpd-simctl: the control program of snmpd-simd. It sends its command's
// words as one control message over the daemon's socket and prints the
// answer: the state as JSON, or what was set.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim_scenario.hpp"
#include "wire.hpp"

namespace {

constexpr int ANSWER_WAIT_MS = 5000;

int usage(std::FILE* to, int code) {
    std::fputs(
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
        "  reset                              a fresh daemon, knobs off\n",
        to);
    return code;
}

}  // namespace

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

    std::vector<unsigned char> words;
    for (int i = first; i < argc; ++i) {
        const std::size_t n = std::strlen(argv[i]);
        words.insert(words.end(), argv[i], argv[i] + n + 1);
    }
    // load FILE: the daemon gets the document itself, as one word.
    if (argc - first == 2 && std::strcmp(argv[first], "load") == 0) {
        std::string error;
        const auto text = mts_sim::detail::read_scenario_file(argv[first + 1], &error);
        if (!text || text->find('\0') != std::string::npos) {
            std::fprintf(stderr, "snmpd-simctl: %s: %s\n", argv[first + 1], text ? "not a JSON text" : error.c_str());
            return 2;
        }
        words.assign({'l', 'o', 'a', 'd', '\0'});
        words.insert(words.end(), text->begin(), text->end());
        words.push_back(0);
        if (words.size() > mts_wire::MAX_PAYLOAD) {
            std::fprintf(stderr,
                         "snmpd-simctl: %s: larger than one control message holds (%zu bytes); start the daemon "
                         "with --scenario FILE\n",
                         argv[first + 1], mts_wire::MAX_PAYLOAD - 6);
            return 2;
        }
    }
    if (words.size() > mts_wire::MAX_PAYLOAD) {
        std::fprintf(stderr, "snmpd-simctl: command too long\n");
        return 2;
    }

    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "snmpd-simctl: socket path too long: %s\n", path.c_str());
        return 1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "snmpd-simctl: no daemon on %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }

    mts_wire::message m;
    m.type = mts_wire::kind::control;
    m.token = 1;
    m.flags = mts_wire::FLAG_PAYLOAD;
    const auto datagram = mts_wire::encode(m, words.data(), words.size());
    if (::send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(datagram.size())) {
        std::fprintf(stderr, "snmpd-simctl: cannot send to %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    std::vector<unsigned char> buffer(mts_wire::MAX_MESSAGE);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ANSWER_WAIT_MS) <= 0) {
            std::fprintf(stderr, "snmpd-simctl: no answer from %s\n", path.c_str());
            return 1;
        }
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            std::fprintf(stderr, "snmpd-simctl: the daemon closed the connection\n");
            return 1;
        }
        mts_wire::message a;
        if (mts_wire::parse(buffer.data(), static_cast<std::size_t>(n), &a) != 0 || a.token != 1)
            continue;
        if (a.type == mts_wire::kind::error) {
            std::fprintf(stderr, "snmpd-simctl: the daemon refused the message (0x%08X)\n",
                         static_cast<unsigned>(a.status));
            return 1;
        }
        if (a.type != mts_wire::kind::control_reply) continue;
        const std::string text(reinterpret_cast<const char*>(a.payload), a.payload_length);
        std::FILE* to = a.status == 0 ? stdout : stderr;
        std::fprintf(to, a.status == 0 ? "%s\n" : "snmpd-simctl: %s\n", text.c_str());
        ::close(fd);
        return a.status == 0 ? 0 : 1;
    }
}
