// snmpd-replay: checks a feature against a capture of what it said to the
// daemon, and shows what a capture holds.
//
//   snmpd-replay check [--order strict|content] CAPTURE -- COMMAND [ARGS...]
//   snmpd-replay show CAPTURE
//
// check runs COMMAND with the stand-in's replay of CAPTURE (the command
// must answer its transport calls through libmts_standin.so: one linked
// with libmts_socket.so gets the stand-in beside it preloaded, and a
// program the dynamic loader says takes another transport is refused
// before it runs), then prints what diverged, each once: requests the command sent
// that the capture lacks (with the nearest recorded request and the
// fields that differ), recorded requests it no longer sends, and counts
// that add up. Exit status: 0 nothing diverged and the command succeeded;
// 1 a divergence, or the command failed; 2 a usage error, a capture
// refused, a command refused, or a command that never replayed.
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

#include "command_linkage.hpp"
#include "replay.hpp"
#include "safe_file.hpp"

#ifndef STANDIN_FILE
#define STANDIN_FILE "libmts_standin.so.1"
#endif

namespace {

constexpr int DIVERGED = 1;
constexpr int UNUSABLE = 2;

int usage() {
    (void)std::fputs(
        "usage: snmpd-replay check [--order strict|content] CAPTURE -- COMMAND [ARGS...]\n"
        "       snmpd-replay show CAPTURE\n",
        stderr);
    return UNUSABLE;
}

int show(const char* path) {
    mts_replay::capture c;
    std::string error;
    if (!mts_replay::load_capture(path, c, error)) {
        (void)std::fprintf(stderr, "snmpd-replay: capture refused: %s\n", error.c_str());
        return UNUSABLE;
    }
    std::printf("%s: %zu requests, %zu receives\n", path, c.exchanges.size(), c.receives.size());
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

// The number a report line "NAME: N" gives, or nullopt.
std::optional<std::size_t> count_line(const std::string& report, const char* name) {
    const std::string key = std::string(name) + ": ";
    for (std::size_t at = 0; at < report.size();) {
        const std::size_t end = std::min(report.find('\n', at), report.size());
        if (report.compare(at, key.size(), key) == 0) {
            char* stop = nullptr;
            const std::string digits = report.substr(at + key.size(), end - at - key.size());
            const unsigned long long v = std::strtoull(digits.c_str(), &stop, 10);
            if (!digits.empty() && stop != nullptr && *stop == '\0') return static_cast<std::size_t>(v);
            return std::nullopt;
        }
        at = end + 1;
    }
    return std::nullopt;
}

// The report without its count lines: the divergences, each once.
std::string entries_of(const std::string& report) {
    std::string out;
    for (std::size_t at = 0; at < report.size();) {
        const std::size_t end = std::min(report.find('\n', at), report.size());
        const std::string line = report.substr(at, end - at);
        const bool count = line.rfind("recorded: ", 0) == 0 || line.rfind("used: ", 0) == 0 ||
                           line.rfind("matched: ", 0) == 0 || line.rfind("changed: ", 0) == 0;
        if (!count) out += line + "\n";
        at = end + 1;
    }
    return out;
}

std::size_t count_entries(const std::string& report, const char* prefix) {
    std::size_t n = 0;
    const std::size_t len = std::strlen(prefix);
    for (std::size_t at = 0; at < report.size();) {
        if (report.compare(at, len, prefix) == 0) ++n;
        const std::size_t end = report.find('\n', at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return n;
}

// What the command's stand-in reported, and the exit status it makes.
int print_report(const char* command, const char* capture_path, const char* order, int status,
                 const std::string& report) {
    // A command that did not reach its exit left the last report it wrote.
    const bool ended_early = WIFSIGNALED(status);
    if (count_entries(report, "error: ") > 0) {
        (void)std::fprintf(stderr, "snmpd-replay: %s", report.c_str());
        return UNUSABLE;
    }
    const std::size_t mismatches = count_entries(report, "mismatch: ");
    const std::size_t receives = count_entries(report, "mismatch: receive not in the capture");
    const std::size_t unused = count_entries(report, "unused: ");
    // Each divergence once, as the stand-in reported it, then the counts.
    std::printf("snmpd-replay: %s against %s (%s order)\n", command, capture_path, order);
    (void)std::fputs(entries_of(report).c_str(), stdout);
    bool failed = false;
    if (WIFEXITED(status)) {
        failed = WEXITSTATUS(status) != 0;
        std::printf("command exited with status %d\n", WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        failed = true;
        std::printf("command ended by signal %d\n", WTERMSIG(status));
    }
    if (ended_early)
        std::puts(
            "the report is the last one the command wrote (at its start or its latest mismatch): "
            "it did not exit, so \"not sent\" may count requests it had still to send");
    const auto recorded = count_line(report, "recorded");
    const auto matched = count_line(report, "matched");
    const auto changed = count_line(report, "changed").value_or(0);
    if (recorded && matched) {
        std::printf(
            "recorded: %zu = %zu matched + %zu changed + %zu not sent%s\n", *recorded, *matched, changed, unused,
            *matched + changed + unused == *recorded ? "" : " (do not add up: a stand-in of another version?)");
    }
    if (mismatches == 0 && unused == 0) {
        std::puts("no divergence");
    } else {
        const std::size_t requests = mismatches - receives;
        std::printf(
            "diverged: %zu requests not in the capture (%zu changed in place of a recorded one, %zu sent in "
            "addition), %zu receives not in the capture, %zu recorded requests not sent\n",
            requests, changed, requests >= changed ? requests - changed : 0, receives, unused);
    }
    return mismatches == 0 && unused == 0 && !failed ? 0 : DIVERGED;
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "show") == 0) return show(argv[2]);
    if (argc < 2 || std::strcmp(argv[1], "check") != 0) return usage();
    int i = 2;
    const char* order = "strict";
    if (i + 1 < argc && std::strcmp(argv[i], "--order") == 0) {
        order = argv[i + 1];
        if (std::strcmp(order, "strict") != 0 && std::strcmp(order, "content") != 0) return usage();
        i += 2;
    }
    if (i + 2 >= argc || std::strcmp(argv[i + 1], "--") != 0) return usage();
    return check(order, argv[i], argv + i + 2);
}
