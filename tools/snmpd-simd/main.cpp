// snmpd-simd: the simulated daemon as a process. One epoll loop
// (event_loop.hpp) serves every client over an AF_UNIX SOCK_SEQPACKET
// socket and never blocks on one of them; the simulation itself is the one
// the in-process stand-in hosts (platform/sim).
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "control_commands.hpp"
#include "event_loop.hpp"
#include "limits.hpp"
#include "monitor.hpp"
#include "replay.hpp"
#include "sim_faults.hpp"
#include "socket_activation.hpp"
#include "socket_path.hpp"
#include "wire.hpp"

namespace {

using snmpd::host::exit_failed;
using snmpd::host::exit_ok;
using snmpd::host::exit_usage;

constexpr std::string_view PROGRAM = "snmpd-simd";

void complain(const std::string& what) {
    (void)std::fprintf(stderr, "snmpd-simd: %s\n", what.c_str());
    (void)std::fflush(stderr);
}

int help() {
    (void)std::fputs(
        "Usage: snmpd-simd [OPTION]...\n"
        "Serves the simulated SNMP daemon on an AF_UNIX SOCK_SEQPACKET socket until\n"
        "SIGTERM or SIGINT (or SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2: each removes the\n"
        "socket), for features over libmts_socket.so; snmpd-simctl controls it.\n"
        "\n"
        "Options:\n"
        "  --socket PATH, --socket=PATH    the socket (default: $SNMPD_SIM_SOCKET, else\n"
        "                                  $XDG_RUNTIME_DIR/snmpd-sim.sock, else\n"
        "                                  /tmp/snmpd-sim-UID/sock); a socket passed by\n"
        "                                  the service manager (LISTEN_FDS) is served\n"
        "                                  instead\n"
        "  --monitor[=text|json]           one line per request and answer on standard\n"
        "                                  output\n"
        "  --replay CAPTURE                answer every request from a tracer capture\n"
        "  --order strict|content          how a replay matches requests (default:\n"
        "                                  strict)\n"
        "  --scenario FILE                 start from a scenario's state, knobs and\n"
        "                                  fault rules\n"
        "  --limit NAME=VALUE, --limit=NAME=VALUE\n"
        "                                  set one of the bounds below (repeatable)\n"
        "  --help                          print this help and exit\n"
        "  --version                       print the version and exit\n"
        "\n"
        "Environment: MTS_SIM_FAULTS, fault rules for the simulation (docs/stand-in.md).\n"
        "A number is decimal, or hexadecimal after 0x; no sign, no blank.\n"
        "\n"
        "Bounds (--limit NAME=VALUE; default, range, and what happens at the bound):\n",
        stdout);
    (void)std::fputs(snmpd_simd::limits_help().c_str(), stdout);
    (void)std::fputs("\nControl commands (snmpd-simctl COMMAND):\n", stdout);
    for (const snmpd_simd::command_row& c : snmpd_simd::COMMANDS)
        (void)std::printf("  %s%s%s\n", c.words, *c.synopsis != '\0' ? " " : "", c.synopsis);
    (void)std::fputs(
        "\n"
        "Exit status:\n"
        "  0  ended by SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1 or SIGUSR2\n"
        "  1  it could not start: the socket's path is another's or unsafe, a passed\n"
        "     socket it cannot serve, no descriptor for its signals\n"
        "  2  a usage error: an unknown option or limit, a value missing or out of its\n"
        "     range, a refused capture, scenario or MTS_SIM_FAULTS\n"
        "A start that is refused leaves nothing behind at the socket's path.\n"
        "\n"
        "docs/host-daemon.md, docs/replay.md and docs/scenarios.md say more; they are\n"
        "installed in " SNMPD_CLIENT_DOC_DIR "/.\n",
        stdout);
    return exit_ok;
}

struct options {
    std::string path;  // empty: the default place
    snmpd_simd::monitor_format format = snmpd_simd::monitor_format::off;
    std::string capture_path;
    std::string scenario_path;
    mts_replay::order order = mts_replay::order::strict;
    snmpd_simd::limits bounds;
};

// Each option: whether it takes a value, and what it does with it; 0, or
// the exit status of a usage error.
struct option_row {
    std::string_view name;
    bool valued;
    int (*take)(std::string_view value, options* o);
};

int take_limit(std::string_view value, options* o) {
    std::string error;
    std::string near;
    if (o->bounds.set(value, &error, &near)) return 0;
    if (near.empty()) return snmpd::host::usage_error(PROGRAM, error);
    return snmpd::host::usage_error(PROGRAM, error + "; did you mean \"" + near + "\"?");
}

constexpr option_row OPTIONS[] = {
    {"--socket", true,
     [](std::string_view v, options* o) {
         o->path = v;
         return 0;
     }},
    {"--replay", true,
     [](std::string_view v, options* o) {
         o->capture_path = v;
         return 0;
     }},
    {"--scenario", true,
     [](std::string_view v, options* o) {
         o->scenario_path = v;
         return 0;
     }},
    {"--order", true,
     [](std::string_view v, options* o) {
         if (v != "strict" && v != "content")
             return snmpd::host::usage_error(PROGRAM,
                                             "--order is strict or content, not \"" + std::string(v) + "\"");
         o->order = v == "strict" ? mts_replay::order::strict : mts_replay::order::content;
         return 0;
     }},
    {"--limit", true, take_limit},
    {"--monitor", false,
     [](std::string_view /*v*/, options* o) {
         o->format = snmpd_simd::monitor_format::text;
         return 0;
     }},
    {"--monitor=text", false,
     [](std::string_view /*v*/, options* o) {
         o->format = snmpd_simd::monitor_format::text;
         return 0;
     }},
    {"--monitor=json", false,
     [](std::string_view /*v*/, options* o) {
         o->format = snmpd_simd::monitor_format::json;
         return 0;
     }},
};

std::vector<std::string_view> option_names() {
    std::vector<std::string_view> names(std::size(OPTIONS));
    std::ranges::transform(OPTIONS, names.begin(), [](const option_row& r) { return r.name; });
    names.emplace_back("--help");
    names.emplace_back("--version");
    return names;
}

// The row of `arg` ("--socket", or "--socket=PATH" with *value set to
// PATH: all after the first '='), or null.
const option_row* option_of(std::string_view arg, std::string_view* value) {
    const std::size_t eq = arg.find('=');
    for (const option_row& r : OPTIONS) {
        if (arg == r.name) return &r;
        if (r.valued && eq != std::string_view::npos && arg.substr(0, eq) == r.name) {
            *value = arg.substr(eq + 1);
            return &r;
        }
    }
    return nullptr;
}

int unknown_option(std::string_view arg) {
    const auto names = option_names();
    const std::string_view name = arg.substr(0, arg.find('='));
    if (std::ranges::find(names, name) != names.end())  // --monitor=xml, --help=1
        return snmpd::host::usage_error(PROGRAM, "unknown option \"" + std::string(arg) + "\"");
    return snmpd::host::unknown_name_error(PROGRAM, "option", name, names);
}

// 0 when the daemon is to run, -1 when it has done what was asked
// (--help, --version), else its exit status (usage errors: 2).
int parse_arguments(int argc, char** argv, options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") return help() == 0 ? -1 : exit_failed;
        if (arg == "--version") return snmpd::host::print_version(PROGRAM) == 0 ? -1 : exit_failed;
        std::string_view value;
        const option_row* row = option_of(arg, &value);
        if (row == nullptr) return unknown_option(arg);
        if (row->valued && arg == row->name) {
            if (i + 1 >= argc)
                return snmpd::host::usage_error(PROGRAM, std::string(row->name) + " needs a value");
            value = argv[++i];
        }
        if (const int code = row->take(value, o); code != 0) return code;
    }
    return 0;
}

// The fault rules a fresh simulation takes from the environment, checked
// before anything is made at the socket's path: a refused start leaves
// nothing behind.
bool fault_rules_usable() {
    const char* text = std::getenv(sim_core::faults_variable);
    if (text == nullptr) return true;
    std::string error;
    if (sim_core::parse_fault_rules(text, &error)) return true;
    complain(std::string(sim_core::faults_variable) + ": " + error);
    return false;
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
    if (const int code = parse_arguments(argc, argv, &o); code != 0) return code < 0 ? exit_ok : code;
    if (!fault_rules_usable()) return exit_usage;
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
    // is doing: nothing the loop does blocks. Each signal whose default
    // would end the daemon without removing its socket and lock (a closed
    // terminal's SIGHUP, a stray SIGUSR1 ...) ends it as SIGTERM does.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) sigaddset(&stop_signals, s);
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
            loop.daemon_server().set_bounds(o.bounds);
            if (!o.capture_path.empty()) loop.daemon_server().replay(std::move(recorded), o.order);
            if (scenario) loop.daemon_server().apply_scenario(std::move(*scenario));
            std::printf("snmpd-simd: listening on %s\n", l.path.c_str());
            (void)std::fflush(stdout);
            loop.run();
            std::string report;
            if (!o.capture_path.empty())
                report = "snmpd-simd: replay of " + o.capture_path + ":\n" + loop.daemon_server().replay_report();
            loop.finish(report);
            status = 0;
        }
    }
    ::close(l.fd);
    if (l.claimed) snmpd_simd::release_socket_path(&l.owned);
    return status;
}
