// snmpd-simd: the simulated daemon as a process. One epoll loop
// (event_loop.hpp) serves every client over an AF_UNIX SOCK_SEQPACKET
// socket and never blocks on one of them; the simulation itself is the one
// the in-process stand-in hosts (platform/sim).
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "event_loop.hpp"
#include "limits.hpp"
#include "monitor.hpp"
#include "replay.hpp"
#include "socket_activation.hpp"
#include "socket_path.hpp"
#include "wire.hpp"

namespace {

void complain(const std::string& what) {
    (void)std::fprintf(stderr, "snmpd-simd: %s\n", what.c_str());
    (void)std::fflush(stderr);
}

int usage(std::FILE* to, int code) {
    (void)std::fputs(
        "usage: snmpd-simd [--socket PATH] [--monitor[=text|json]] [--replay CAPTURE [--order strict|content]]\n"
        "                  [--limit NAME=VALUE]... [--scenario FILE]\n"
        "Serves the simulated SNMP daemon on an AF_UNIX SOCK_SEQPACKET socket (default:\n"
        "$SNMPD_SIM_SOCKET, else $XDG_RUNTIME_DIR/snmpd-sim.sock, else /tmp/snmpd-sim-UID/sock)\n"
        "until SIGTERM or SIGINT. --monitor prints one line per request and answer.\n"
        "--replay answers every request from a tracer capture instead (docs/replay.md);\n"
        "snmpd-simctl replay shows what diverged, and so does the daemon when it ends.\n"
        "--scenario starts from the state, knobs and fault rules of a scenario (docs/scenarios.md).\n"
        "--limit sets one of its bounds (docs/host-daemon.md, \"Bounds\"):\n",
        to);
    (void)std::fputs(snmpd_simd::limits_help().c_str(), to);
    return code;
}

struct options {
    std::string path;  // empty: the default place
    snmpd_simd::monitor_format format = snmpd_simd::monitor_format::off;
    std::string capture_path;
    std::string scenario_path;
    mts_replay::order order = mts_replay::order::strict;
    snmpd_simd::limits bounds;
};

// An option that takes a value, with it: 0, or the exit status of a
// usage error (2).
int take_value(const std::string& arg, const std::string& value, options* o) {
    if (arg == "--limit") {
        std::string error;
        if (o->bounds.set(value, &error)) return 0;
        complain(error);
        return 2;
    }
    if (arg == "--order") {
        if (value != "strict" && value != "content") {
            complain("--order is strict or content, not " + value);
            return usage(stderr, 2);
        }
        o->order = value == "strict" ? mts_replay::order::strict : mts_replay::order::content;
    } else if (arg == "--replay") {
        o->capture_path = value;
    } else if (arg == "--scenario") {
        o->scenario_path = value;
    } else {
        o->path = value;  // --socket
    }
    return 0;
}

// 0 when the daemon is to run, -1 when it has done what was asked
// (--help), else its exit status (usage errors: 2).
int parse_arguments(int argc, char** argv, options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        int code = 0;
        if (arg == "--replay" || arg == "--order" || arg == "--socket" || arg == "--limit" ||
            arg == "--scenario") {
            if (i + 1 >= argc) {
                complain(arg + " needs a value");
                return usage(stderr, 2);
            }
            code = take_value(arg, argv[++i], o);
        } else if (arg.rfind("--socket=", 0) == 0 || arg.rfind("--limit=", 0) == 0) {
            const std::size_t eq = arg.find('=');
            code = take_value(arg.substr(0, eq), arg.substr(eq + 1), o);
        } else if (arg == "--monitor" || arg == "--monitor=text") {
            o->format = snmpd_simd::monitor_format::text;
        } else if (arg == "--monitor=json") {
            o->format = snmpd_simd::monitor_format::json;
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout, 0);
            return -1;
        } else {
            complain("unknown argument " + arg);
            return usage(stderr, 2);
        }
        if (code != 0) return code;
    }
    return 0;
}

// The listening socket: the one the service manager passed, served as it
// is (its path is the manager's: the daemon neither locks, reclaims nor
// removes it), or one bound on the path this daemon claims.
struct listener {
    int fd = -1;
    std::string path;
    bool claimed = false;
    snmpd_simd::owned_path owned;
};

bool open_listener(const options& o, listener* out) {
    const snmpd_simd::passed_socket passed = snmpd_simd::take_passed_socket();
    if (passed.refused) {
        complain(passed.error);
        return false;
    }
    if (passed.fd >= 0) {
        out->fd = passed.fd;
        out->path = passed.path;
        return true;
    }
    const mts_wire::socket_place place =
        o.path.empty() ? mts_wire::default_socket_place() : mts_wire::socket_place{o.path, false};
    out->path = place.path.find('/') == std::string::npos ? "./" + place.path : place.path;
    std::string error;
    if (!snmpd_simd::claim_socket_path(out->path, place.own_directory, &out->owned, &error)) {
        complain(error);
        return false;
    }
    out->claimed = true;
    out->fd = snmpd_simd::listen_on(&out->owned, &error);
    if (out->fd < 0) {
        complain(error);
        snmpd_simd::release_socket_path(&out->owned);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    if (const int code = parse_arguments(argc, argv, &o); code != 0) return code < 0 ? 0 : code;
    // The capture is read and checked whole before the socket exists: a
    // refused one is never half replayed.
    mts_replay::capture recorded;
    if (!o.capture_path.empty()) {
        std::string error;
        if (!mts_replay::load_capture(o.capture_path.c_str(), recorded, error)) {
            complain("capture refused: " + error);
            return 2;
        }
    }

    // A scenario likewise: read and checked whole, or the daemon does not start.
    std::optional<sim_core::scenario> scenario;
    if (!o.scenario_path.empty()) {
        std::string error;
        const auto text = sim_core::read_scenario_file(o.scenario_path.c_str(), &error);
        if (text) scenario = snmpd_simd::server::read_scenario(*text, o.bounds.state(), &error);
        if (!scenario) {
            complain("scenario " + o.scenario_path + " refused: " + error);
            return 2;
        }
    }

    // The stop signals arrive as readable data in the loop, whatever it
    // is doing: nothing the loop does blocks.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
    (void)::signal(SIGPIPE, SIG_IGN);
    const int signal_fd = ::signalfd(-1, &stop_signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signal_fd < 0) {
        complain(std::string("cannot take the stop signals: ") + std::strerror(errno));
        return 1;
    }

    listener l;
    if (!open_listener(o, &l)) return 1;
    int status = 1;
    {
        snmpd_simd::event_loop loop(l.fd, signal_fd, o.format);
        if (loop.ready()) {
            loop.sim().set_bounds(o.bounds);
            if (!o.capture_path.empty()) loop.sim().replay(std::move(recorded), o.order);
            if (scenario) loop.sim().apply_scenario(std::move(*scenario));
            std::printf("snmpd-simd: listening on %s\n", l.path.c_str());
            (void)std::fflush(stdout);
            loop.run();
            std::string report;
            if (!o.capture_path.empty())
                report = "snmpd-simd: replay of " + o.capture_path + ":\n" + loop.sim().replay_report();
            loop.finish(report);
            status = 0;
        }
    }
    ::close(l.fd);
    if (l.claimed) snmpd_simd::release_socket_path(&l.owned);
    return status;
}
