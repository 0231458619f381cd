// snmpd-simctl: the control program of snmpd-simd. It sends its command's
// words as one control message over the daemon's socket and prints the
// answer (the state as JSON, the call history, or what was set), which may
// come in several datagrams (FLAG_MORE).
//
// The commands, their arguments and the knobs are the daemon's own tables
// (tools/snmpd-simd/control_commands.hpp, control_arguments.hpp): what they
// refuse is refused here before anything is sent (exit 2), in the daemon's
// words.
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
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "control_arguments.hpp"
#include "control_commands.hpp"
#include "local_socket.hpp"
#include "replay.hpp"
#include "scenario_file.hpp"
#include "wire.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using snmpd::host::exit_failed;
using snmpd::host::exit_ok;
using snmpd::host::exit_usage;

constexpr std::string_view PROGRAM = "snmpd-simctl";
// How long a command may take in all, beyond the wait a `wait` command asks for.
constexpr std::chrono::milliseconds ANSWER_WAIT{5000};
constexpr std::uint32_t TOKEN = 1;

// Where this program's words differ from the daemon's: `load` takes a
// file, whose text it sends.
const char* synopsis_of(const snmpd_simd::command_row& c) {
    return c.id == snmpd_simd::command_id::load ? "FILE" : c.synopsis;
}

void print_row(std::FILE* to, const std::string& left, const char* right) {
    constexpr std::size_t column = 38;
    if (left.size() + 2 < column) {
        (void)std::fprintf(to, "  %-*s%s", static_cast<int>(column - 2), left.c_str(),
                           snmpd::host::wrap_text(right, column, column).c_str());
    } else {
        (void)std::fprintf(to, "  %s\n%*s%s", left.c_str(), static_cast<int>(column), "",
                           snmpd::host::wrap_text(right, column, column).c_str());
    }
}

int help() {
    std::FILE* to = stdout;
    (void)std::fputs(
        "Usage: snmpd-simctl [--socket PATH] COMMAND [ARGUMENT]...\n"
        "Sends one command to snmpd-simd, the simulated SNMP daemon, over its socket and\n"
        "prints the answer.\n"
        "\n"
        "Options:\n"
        "  --socket PATH, --socket=PATH        the daemon's socket (default:\n"
        "                                      $SNMPD_SIM_SOCKET, else\n"
        "                                      $XDG_RUNTIME_DIR/snmpd-sim.sock, else\n"
        "                                      /tmp/snmpd-sim-UID/sock)\n"
        "  --help                              print this help and exit\n"
        "  --version                           print the version and exit\n"
        "\n"
        "Commands:\n",
        to);
    for (const snmpd_simd::command_row& c : snmpd_simd::COMMANDS) {
        const std::string args = synopsis_of(c);
        print_row(to, std::string(c.words) + (args.empty() ? "" : " " + args), c.help);
    }
    (void)std::fputs("\nKnobs (knob NAME VALUE):\n", to);
    for (const auto& k : sim_core::SIM_KNOBS)
        print_row(to, std::string(k.name) + " " + std::to_string(k.low) + " to " + std::to_string(k.high),
                  k.help);
    for (const auto& k : snmpd_simd::DAEMON_KNOBS)
        print_row(to, std::string(k.name) + " " + std::to_string(k.low) + " to " + std::to_string(k.high),
                  k.help);
    (void)std::fputs(
        "\n"
        "A number is decimal, or hexadecimal after 0x; no sign but a leading '-' where\n"
        "the range has one, no blank. CALL is a function's name (snmp_register_feature,\n"
        "...) or an opcode. A `wait` takes its time-out (default 5000 ms) plus 5 s.\n"
        "\n"
        "Exit status:\n"
        "  0  the daemon did what was asked\n"
        "  1  the daemon refused it (the reason on standard error), or no daemon\n"
        "     answered\n"
        "  2  a usage error: an unknown command, option, knob or call, an argument\n"
        "     missing or one too many, a number malformed or out of its range, an\n"
        "     unreadable FILE\n"
        "replay exits as snmpd-replay check does: 0 no divergence, 1 a divergence,\n"
        "2 the daemon replays no capture (or its report concludes nothing).\n"
        "\n"
        "The daemon, its commands and its knobs: docs/host-daemon.md, installed as\n" SNMPD_CLIENT_DOC_DIR
        "/host-daemon.md.\n",
        to);
    return exit_ok;
}

int left_ms(clock_type::time_point deadline) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    return ms <= 0 ? 0 : static_cast<int>(ms > snmpd_simd::MAX_WAIT_MS ? snmpd_simd::MAX_WAIT_MS : ms);
}

// The command's words as the daemon takes them: each ended by a zero byte;
// `load FILE` sends the file's text as its one word. 0, or the exit status.
int control_words(const std::vector<std::string>& given, const snmpd_simd::parsed_command& p,
                  std::vector<unsigned char>* words) {
    for (const std::string& w : given) words->insert(words->end(), w.c_str(), w.c_str() + w.size() + 1);
    if (p.row->id == snmpd_simd::command_id::load) {
        const std::string& file = p.arguments[0];
        std::string error;
        const auto text = sim_core::read_scenario_file(file.c_str(), &error);
        if (!text || text->find('\0') != std::string::npos)
            return snmpd::host::usage_error(PROGRAM, file + ": " + (text ? "not a JSON text" : error));
        words->assign({'l', 'o', 'a', 'd', '\0'});
        words->insert(words->end(), text->begin(), text->end());
        words->push_back(0);
        if (words->size() > mts_wire::MAX_PAYLOAD)
            return snmpd::host::usage_error(PROGRAM, file + ": larger than one control message holds (" +
                                                         std::to_string(mts_wire::MAX_PAYLOAD - 6) +
                                                         " bytes); start the daemon with --scenario FILE");
    }
    if (words->size() > mts_wire::MAX_PAYLOAD) return snmpd::host::usage_error(PROGRAM, "command too long");
    return 0;
}

bool send_all(int fd, const mts_wire::bytes& datagram, clock_type::time_point deadline, const std::string& path) {
    for (;;) {
        const ssize_t sent = ::send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(datagram.size())) return true;
        pollfd p{fd, POLLOUT, 0};
        if (sent < 0 && (errno == EAGAIN || errno == EINTR) && ::poll(&p, 1, left_ms(deadline)) > 0) continue;
        (void)std::fprintf(stderr, "snmpd-simctl: cannot send to %s: %s\n", path.c_str(),
                           sent < 0 && errno != EAGAIN ? std::strerror(errno) : "no room in time");
        return false;
    }
}

// What one datagram of the answer does to it.
enum class piece : std::uint8_t { skipped, more, last, refused_message, too_large };

// A datagram received: ours (the token) and a control_reply, appended to
// *text; the daemon's error for the message; or another's, skipped. An
// answer beyond the largest the daemon sends is not gathered further.
piece take_piece(const unsigned char* data, std::size_t size, std::string* text, std::int32_t* status) {
    mts_wire::message a;
    if (mts_wire::parse(data, size, &a) != 0 || a.token != TOKEN) return piece::skipped;
    *status = a.status;
    if (a.type == mts_wire::kind::error) return piece::refused_message;
    if (a.type != mts_wire::kind::control_reply) return piece::skipped;
    if (a.payload_length > mts_wire::MAX_ANSWER_BYTES - text->size()) return piece::too_large;
    text->append(reinterpret_cast<const char*>(a.payload), a.payload_length);
    return (a.flags & mts_wire::FLAG_MORE) != 0 ? piece::more : piece::last;
}

// The answer printed, and the exit status: the daemon's (0 done, 1
// refused), but `replay` exits as snmpd-replay check does, 1 on a
// divergence and 2 when nothing is replayed or the report concludes
// nothing.
int print_text(const std::string& text, std::int32_t status, snmpd_simd::command_id command) {
    const bool replay = command == snmpd_simd::command_id::replay;
    if (status != mts_wire::CONTROL_DONE) {
        (void)std::fprintf(stderr, "snmpd-simctl: %s\n", text.c_str());
        return replay ? exit_usage : exit_failed;
    }
    (void)std::fwrite(text.data(), 1, text.size(), stdout);
    if (text.empty() || text.back() != '\n') (void)std::fputc('\n', stdout);
    if (std::fflush(stdout) != 0) return exit_failed;
    if (!replay) return exit_ok;
    const auto counts = mts_replay::read_report_counts(text);
    return !counts ? exit_usage : counts->diverged() ? exit_failed : exit_ok;
}

// The answer's pieces, until one without FLAG_MORE, printed; datagrams that
// are not ours are skipped, and the deadline stays as it was. The exit status.
int print_answer(int fd, clock_type::time_point deadline, const std::string& path,
                 snmpd_simd::command_id command) {
    std::vector<unsigned char> buffer(mts_wire::MAX_MESSAGE);
    std::string text;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, left_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            (void)std::fprintf(stderr, "snmpd-simctl: no answer from %s\n", path.c_str());
            return exit_failed;
        }
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            (void)std::fprintf(stderr, "snmpd-simctl: the daemon closed the connection\n");
            return exit_failed;
        }
        std::int32_t status = 0;
        switch (take_piece(buffer.data(), static_cast<std::size_t>(n), &text, &status)) {
            case piece::skipped:
            case piece::more: continue;
            case piece::last: return print_text(text, status, command);
            case piece::refused_message:
                (void)std::fprintf(stderr, "snmpd-simctl: the daemon refused the message (0x%08X)\n",
                                   static_cast<unsigned>(status));
                return exit_failed;
            case piece::too_large:
                (void)std::fprintf(
                    stderr, "snmpd-simctl: the answer from %s is larger than any the daemon sends (%zu bytes)\n",
                    path.c_str(), mts_wire::MAX_ANSWER_BYTES);
                return exit_failed;
        }
    }
}

struct options {
    std::string path;  // empty: the default place
    int first = 0;     // the command's first word in argv
};

// The options before the command: 0 and *o, -1 when done (--help,
// --version), or the exit status of a usage error.
int parse_options(int argc, char** argv, options* o) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") return help() == 0 ? -1 : exit_failed;
        if (arg == "--version") return snmpd::host::print_version(PROGRAM) == 0 ? -1 : exit_failed;
        if (arg == "--socket") {
            if (i + 1 >= argc) return snmpd::host::usage_error(PROGRAM, "--socket needs a value (PATH)");
            o->path = argv[++i];
        } else if (arg.starts_with("--socket=")) {
            o->path = std::string(arg.substr(9));
        } else if (arg == "--") {
            ++i;
            break;
        } else if (arg.starts_with("-") && arg.size() > 1 && !(arg[1] >= '0' && arg[1] <= '9')) {
            return snmpd::host::usage_error(PROGRAM, "unknown option \"" + std::string(arg) + "\"");
        } else {
            break;
        }
    }
    if (i >= argc) return snmpd::host::usage_error(PROGRAM, "no command given");
    o->first = i;
    return 0;
}

// A refusal of the table's, as a usage error naming the closest known name.
int refuse(const std::string& why, const std::string& near) {
    if (near.empty()) return snmpd::host::usage_error(PROGRAM, why);
    return snmpd::host::usage_error(PROGRAM, why + "; did you mean \"" + near + "\"?");
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    if (const int code = parse_options(argc, argv, &o); code != 0) return code < 0 ? exit_ok : code;
    const std::vector<std::string> given(argv + o.first, argv + argc);
    std::string why;
    std::string near;
    const auto parsed = snmpd_simd::parse_command(given, &why, &near);
    if (!parsed) return refuse(why, near);
    if (why = snmpd_simd::argument_problem(*parsed, &near); !why.empty()) return refuse(why, near);
    std::vector<unsigned char> words;
    if (const int code = control_words(given, *parsed, &words); code != 0) return code;

    if (o.path.empty()) o.path = mts_wire::default_socket_path();
    const auto deadline =
        clock_type::now() + ANSWER_WAIT + std::chrono::milliseconds(snmpd_simd::command_wait_ms(*parsed));
    const mts_socket::connection c = mts_socket::connect_to_daemon(o.path, deadline);
    if (c.fd < 0) {
        (void)std::fprintf(stderr, "snmpd-simctl: no daemon on %s: %s\n", o.path.c_str(),
                           mts_socket::connect_failure(c).c_str());
        return exit_failed;
    }
    mts_wire::message m;
    m.type = mts_wire::kind::control;
    m.token = TOKEN;
    m.flags = mts_wire::FLAG_PAYLOAD;
    const int status = send_all(c.fd, mts_wire::encode(m, words.data(), words.size()), deadline, o.path)
                           ? print_answer(c.fd, deadline, o.path, parsed->row->id)
                           : exit_failed;
    ::close(c.fd);
    return status;
}
