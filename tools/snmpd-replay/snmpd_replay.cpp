// snmpd-replay: checks a feature against a capture of what it said to the
// daemon, and shows what a capture holds. The subcommands, their options
// and the exit statuses are in the help text below (and in docs/replay.md).
//
// check runs COMMAND with the stand-in's replay of CAPTURE (the command
// must answer its transport calls through libmts_standin.so: one linked
// with libmts_socket.so gets the stand-in beside it preloaded, and a
// program the dynamic loader says takes another transport is refused
// before it runs), then prints the stand-in's report, the one replay
// report of platform/replay, and exits as diff does.
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "command_linkage.hpp"
#include "replay.hpp"
#include "report_input.hpp"
#include "safe_file.hpp"

#ifndef STANDIN_FILE
#define STANDIN_FILE "libmts_standin.so.1"
#endif

namespace {

namespace host = snmpd::host;

constexpr const char* PROGRAM = "snmpd-replay";
constexpr int DIVERGED = host::exit_failed;
constexpr int UNUSABLE = host::exit_usage;

// Every subcommand: its synopsis and what it does, for --help and for the
// closest name of one misspelt.
struct subcommand {
    const char* name;
    const char* synopsis;
    const char* summary;
};

constexpr subcommand subcommands[] = {
    {"check", "check [--order strict|content] CAPTURE -- COMMAND [ARGS...]",
     "run COMMAND with the stand-in answering from CAPTURE; print what diverged"},
    {"show", "show CAPTURE", "print the capture's requests and receives, decoded"},
    {"report", "report CAPTURE [-o FILE]",
     "write CAPTURE (a capture or a trace-events file) as one HTML page:\n"
     "          a sequence chart, latency per function, requests never answered"},
};

constexpr std::string_view subcommand_names[] = {"check", "show", "report"};
constexpr std::string_view order_names[] = {"strict", "content"};

int help() {
    std::printf("Usage: %s SUBCOMMAND ...\n", PROGRAM);
    for (const subcommand& c : subcommands) std::printf("       %s %s\n", PROGRAM, c.synopsis);
    std::puts("\nA feature checked against a tracer capture of what it said to the daemon.\n\nSubcommands:");
    for (const subcommand& c : subcommands) std::printf("  %-7s %s\n", c.name, c.summary);
    std::printf("\nThe chart shows the first %zu calls of a larger capture; the tables count them all.\n",
                snmpd::report::CHART_MAX_CALLS);
    std::puts(
        "\nOptions:\n"
        "  --order strict   (check) each request must be the next recorded one (the default)\n"
        "  --order content  (check) any recorded request not used yet that it matches\n"
        "  -o FILE          (report) where the page goes (default report.html)\n"
        "  --help           print this help and exit\n"
        "  --version        print the version and exit\n"
        "\nExit status:\n"
        "  0  no divergence (check: the command exited 0 too); show, report: the capture was read\n"
        "  1  check: a divergence, or the command failed\n"
        "  2  trouble: a usage error, the capture refused, the command refused before it ran,\n"
        "     a command that did not replay the capture, or a report that could not be written\n"
        "\nThe report's lines are explained in\n" SNMPD_CLIENT_DOC_DIR "/replay.md.");
    return host::exit_ok;
}

int show(const char* path) {
    mts_replay::capture c;
    std::string error;
    if (!mts_replay::load_capture(path, c, error, mts_replay::cut_tail::read)) {
        (void)std::fprintf(stderr, "snmpd-replay: capture refused: %s\n", error.c_str());
        return UNUSABLE;
    }
    std::printf("%s: %zu requests, %zu receives\n", path, c.exchanges.size(), c.receives.size());
    if (!c.cut.empty()) std::printf("%s: %s\n", path, c.cut.c_str());
    for (const auto& e : c.exchanges) {
        const char* name = snmpd::decode::result_name(e.sent.function, e.result);
        std::printf("packet %u: %s -> result 0x%08X%s%s%s\n", static_cast<unsigned>(e.packet),
                    mts_replay::describe(e.sent).c_str(), static_cast<unsigned>(e.result),
                    name != nullptr ? " " : "", name != nullptr ? name : "",
                    e.reply_buffer ? " with a reply buffer" : "");
    }
    for (const auto& r : c.receives) {
        std::printf("packet %u: mts_recv handle=%u token=%u -> result %d, %s\n", static_cast<unsigned>(r.packet),
                    static_cast<unsigned>(r.handle), static_cast<unsigned>(r.token), static_cast<int>(r.result),
                    r.payload ? (std::to_string(r.payload->size()) + " payload bytes").c_str() : "no payload");
    }
    return 0;
}

// The report the command's stand-in wrote. The command could leave
// anything at the path: only a regular file is read.
std::string read_file(const std::string& path, bool& found) {
    std::string out;
    const int fd = snmpd::host::open_input_file(path.c_str(), nullptr);
    found = fd >= 0;
    if (fd < 0) return out;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) out.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    return out;
}

// True when a line of the report starts with `prefix`.
bool has_line(const std::string& report, const char* prefix) {
    const std::size_t len = std::strlen(prefix);
    for (std::size_t at = 0; at < report.size();) {
        if (report.compare(at, len, prefix) == 0) return true;
        const std::size_t end = report.find('\n', at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

// What the command's stand-in reported, and the exit status it makes.
int print_report(const char* command, const char* capture_path, const char* order, int status,
                 const std::string& report) {
    // A stand-in that refused the replay said why, and nothing was checked.
    if (has_line(report, "error: ")) {
        (void)std::fprintf(stderr, "snmpd-replay: %s did not replay: %s", command, report.c_str());
        return UNUSABLE;
    }
    const std::optional<mts_replay::report_counts> counts = mts_replay::read_report_counts(report);
    if (!counts) {
        (void)std::fprintf(stderr,
                           "snmpd-replay: %s left a report without its counts (a stand-in of another version?); "
                           "nothing is concluded from it\n",
                           command);
        return UNUSABLE;
    }
    std::printf("snmpd-replay: %s against %s (%s order)\n", command, capture_path, order);
    (void)std::fputs(report.c_str(), stdout);
    bool failed = false;
    if (WIFEXITED(status)) {
        failed = WEXITSTATUS(status) != 0;
        std::printf("command exited with status %d\n", WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        // It did not reach its exit: the report is the last it wrote.
        failed = true;
        std::printf("command ended by signal %d\n", WTERMSIG(status));
        std::puts(
            "the report is the last one the command wrote (at its start or its latest mismatch): "
            "it did not exit, so \"not sent\" may count requests it had still to send");
    }
    return counts->diverged() || failed ? DIVERGED : host::exit_ok;
}

int check(const char* order, const char* capture_path, char** command) {
    // The capture is checked here first, so that a refused one is said once
    // and the command never starts.
    mts_replay::capture c;
    std::string error;
    if (!mts_replay::load_capture(capture_path, c, error)) {
        (void)std::fprintf(stderr, "snmpd-replay: capture refused: %s\n", error.c_str());
        return UNUSABLE;
    }
    // A command that will not take its transport from the stand-in would
    // run in full against whatever its transport reaches: refused before
    // it starts, when the loader can tell. One of the socket transport is
    // given the stand-in from beside it, preloaded: the stand-in defines
    // the same functions, mts_socket_open among them.
    const snmpd_replay::command_linkage linked = snmpd_replay::linkage_of(command[0], STANDIN_FILE);
    if (linked.kind == snmpd_replay::linkage::other_transport) {
        (void)std::fprintf(stderr,
                           "snmpd-replay: %s would not replay: it takes its transport from another library than "
                           "libmts_standin.so or libmts_socket.so (link the program with one of them); it was "
                           "not run\n",
                           command[0]);
        return UNUSABLE;
    }
    if (linked.kind == snmpd_replay::linkage::socket_transport && linked.stand_in.empty()) {
        (void)std::fprintf(stderr,
                           "snmpd-replay: %s would not replay: it takes its transport from %s, and no %s is "
                           "beside it to take its place; it was not run\n",
                           command[0], linked.transport.empty() ? "libmts_socket.so" : linked.transport.c_str(),
                           STANDIN_FILE);
        return UNUSABLE;
    }
    std::string preload = linked.stand_in;
    if (const char* before = std::getenv("LD_PRELOAD"); !preload.empty() && before != nullptr && *before != '\0')
        preload = std::string(before) + ":" + preload;  // a tracer among them still sees the calls
    char capture[PATH_MAX];
    if (realpath(capture_path, capture) == nullptr) {
        (void)std::fprintf(stderr, "snmpd-replay: %s: %s\n", capture_path, std::strerror(errno));
        return UNUSABLE;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string dir_template = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/snmpd-replay.XXXXXX";
    const char* dir = mkdtemp(dir_template.data());
    if (dir == nullptr) {
        (void)std::fprintf(stderr, "snmpd-replay: cannot make a temporary directory: %s\n", std::strerror(errno));
        return UNUSABLE;
    }
    const std::string report_path = std::string(dir) + "/report";

    (void)std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        (void)std::fprintf(stderr, "snmpd-replay: fork: %s\n", std::strerror(errno));
        rmdir(dir);
        return UNUSABLE;
    }
    if (child == 0) {
        setenv("MTS_STANDIN_REPLAY", capture, 1);
        setenv("MTS_STANDIN_REPLAY_ORDER", order, 1);
        setenv("MTS_STANDIN_REPLAY_REPORT", report_path.c_str(), 1);
        if (!preload.empty()) setenv("LD_PRELOAD", preload.c_str(), 1);
        execvp(command[0], command);
        (void)std::fprintf(stderr, "snmpd-replay: cannot run %s: %s\n", command[0], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            (void)std::fprintf(stderr, "snmpd-replay: waitpid: %s\n", std::strerror(errno));
            return UNUSABLE;
        }
    }
    bool found = false;
    const std::string report = read_file(report_path, found);
    unlink(report_path.c_str());
    rmdir(dir);

    if (!found) {
        (void)std::fprintf(stderr,
                           "snmpd-replay: %s did not replay the capture (is it linked with libmts_standin.so?)\n",
                           command[0]);
        return UNUSABLE;
    }
    return print_report(command[0], capture_path, order, status, report);
}

// report CAPTURE [-o FILE]: the page, written as every output of the host
// tools is (never through a symbolic link, never another user's file).
int write_report_page(const char* capture_path, const char* output) {
    snmpd::report::conversation c;
    std::string error;
    if (!snmpd_replay::read_report_input(capture_path, c, error)) {
        (void)std::fprintf(stderr, "%s: capture refused: %s\n", PROGRAM, error.c_str());
        return UNUSABLE;
    }
    const std::string page = snmpd::report::render_html(c);
    snmpd::host::file_refusal why{};
    const int fd = snmpd::host::open_output_file(output, snmpd::host::output_mode::truncate, &why);
    if (fd < 0) {
        (void)std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM, output, why.reason);
        return UNUSABLE;
    }
    std::size_t done = 0;
    while (done < page.size()) {
        const ssize_t n = write(fd, page.data() + done, page.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            (void)std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM, output, std::strerror(errno));
            close(fd);
            return UNUSABLE;
        }
        done += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) {
        (void)std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM, output, std::strerror(errno));
        return UNUSABLE;
    }
    std::printf("%s: %zu calls\n", output, c.calls.size());
    return host::exit_ok;
}

int report_command(int argc, char** argv) {
    const char* capture = nullptr;
    const char* output = "report.html";
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-o" || arg == "--output") {
            if (i + 1 >= argc) return host::usage_error(PROGRAM, "option '-o' needs a FILE");
            output = argv[++i];
        } else if (arg.starts_with("--output=")) {
            output = argv[i] + 9;
        } else if (arg.starts_with("-") && arg.size() > 1) {
            return host::usage_error(PROGRAM, "report: unknown option '" + std::string(arg) + "'");
        } else if (capture != nullptr) {
            return host::usage_error(PROGRAM, "report: one CAPTURE");
        } else {
            capture = argv[i];
        }
    }
    if (capture == nullptr) return host::usage_error(PROGRAM, "report: CAPTURE missing");
    return write_report_page(capture, output);
}

// check's arguments: [--order strict|content] CAPTURE -- COMMAND [ARGS...].
int check_command(int argc, char** argv) {
    int i = 2;
    const char* order = "strict";
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const char* value = nullptr;
        if (arg == "--order") {
            if (i + 1 >= argc) return host::usage_error(PROGRAM, "option '--order' needs strict or content");
            value = argv[++i];
        } else if (arg.starts_with("--order=")) {
            value = argv[i] + 8;
        } else if (arg == "--") {
            return host::usage_error(PROGRAM, "check: CAPTURE missing before '--'");
        } else if (arg.starts_with("-") && arg.size() > 1) {
            return host::usage_error(PROGRAM, "check: unknown option '" + std::string(arg) + "'");
        } else {
            break;
        }
        if (std::ranges::find(order_names, std::string_view(value)) == std::end(order_names))
            return host::unknown_name_error(PROGRAM, "order", value, order_names);
        order = value;
    }
    if (i >= argc) return host::usage_error(PROGRAM, "check: CAPTURE missing");
    if (i + 1 >= argc || std::strcmp(argv[i + 1], "--") != 0)
        return host::usage_error(PROGRAM, "check: '--' and the COMMAND expected after CAPTURE");
    if (i + 2 >= argc) return host::usage_error(PROGRAM, "check: COMMAND missing after '--'");
    return check(order, argv[i], argv + i + 2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return host::usage_error(PROGRAM, "a subcommand expected (check or show)");
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h") return help();
    if (first == "--version") return host::print_version(PROGRAM);
    if (first == "check") return check_command(argc, argv);
    if (first == "report") return report_command(argc, argv);
    if (first == "show") {
        if (argc != 3)
            return host::usage_error(PROGRAM, argc < 3 ? "show: CAPTURE missing" : "show: one CAPTURE");
        return show(argv[2]);
    }
    if (first.starts_with("-")) return host::usage_error(PROGRAM, "unknown option '" + std::string(first) + "'");
    return host::unknown_name_error(PROGRAM, "subcommand", first, subcommand_names);
}
