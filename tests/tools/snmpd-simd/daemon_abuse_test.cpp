// snmpd-simd under abuse: paths it must not take or leave behind, a
// restart right after a kill, a stale socket it cannot remove, arguments
// without their value, a descriptor limit, a monitor nobody reads and
// records too long for a monitor line. Every wait is bounded; every
// process started here is ended by its pid.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <linux/capability.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "socket_test_common.hpp"

namespace snmpd_test {
namespace {

using namespace std::chrono_literals;

// Time unit 50 ms: a registration's attempt waits 1 s, the lock 1.25 s.
// NOLINTNEXTLINE(concurrency-mt-unsafe): set before main, no other thread yet
const bool unit_set = [] { return setenv("MTS_SOCKET_TIME_UNIT_MS", "50", 1) == 0; }();

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

ino_t inode_of(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

sockaddr_un address_of(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

// A socket of the test's own at `path`: listening (a live one) or bound
// and closed (stale).
int bind_socket(const std::string& path, int type, bool listening) {
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = address_of(path);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return -1;
    if (!listening) {
        close(fd);
        return -1;
    }
    listen(fd, 4);
    return fd;
}

struct started {
    std::optional<int> code;  // the exit status, when it did not listen
    std::string output;       // standard output and error
};

// snmpd-simd with `args`: what it said, and its exit status unless it
// listened (then it is stopped by its pid).
started start_daemon(const std::vector<std::string>& args) {
    std::vector<std::string> argv{simd_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    child d = child::run(argv, true);
    started s;
    while (const auto line = d.line_starting("", 10s)) {
        s.output += *line + "\n";
        if (line->rfind("snmpd-simd: listening on ", 0) == 0) {
            d.signal(SIGTERM);
            EXPECT_EQ(d.wait(10s), 0);
            return s;
        }
    }
    s.code = d.wait(10s);
    return s;
}

// ---- The socket path ---------------------------------------------------------

// `path` once a step that returned `rc` has made it; empty otherwise.
std::string made(int rc, const std::string& path) { return rc == 0 ? path : std::string(); }

struct path_case {
    const char* name;
    // Prepares dir and returns the socket path to start on; may keep a
    // descriptor open in *keep (closed after the case).
    std::function<std::string(const std::string& dir, int* keep)> prepare;
    const char* said;  // part of the refusal
    bool listens;
    bool needs_root = false;
};

TEST(snmpd_simd_path, is_taken_only_when_safe_and_nothing_is_left_behind) {
    const path_case cases[] = {
        {"a symbolic link at the path",
         [](const std::string& dir, int*) {
             std::ofstream(dir + "/target") << "keep";
             return made(symlink((dir + "/target").c_str(), (dir + "/sock").c_str()), dir + "/sock");
         },
         "not a socket", false},
        {"a regular file at the path",
         [](const std::string& dir, int*) {
             std::ofstream(dir + "/sock") << "keep";
             return dir + "/sock";
         },
         "not a socket", false},
        {"a lock file that is a link",
         [](const std::string& dir, int*) {
             return made(symlink((dir + "/elsewhere").c_str(), (dir + "/sock.lock").c_str()), dir + "/sock");
         },
         "sock.lock", false},
        {"a socket directory that is a link",
         [](const std::string& dir, int*) {
             mkdir((dir + "/real").c_str(), 0700);
             return made(symlink((dir + "/real").c_str(), (dir + "/linked").c_str()), dir + "/linked/sock");
         },
         "writable by nobody else", false},
        {"a live socket of another program, no lock file",
         [](const std::string& dir, int* keep) {
             *keep = bind_socket(dir + "/sock", SOCK_SEQPACKET, true);
             return dir + "/sock";
         },
         "a live socket is at", false},
        {"a live stream socket",
         [](const std::string& dir, int* keep) {
             *keep = bind_socket(dir + "/sock", SOCK_STREAM, true);
             return dir + "/sock";
         },
         "a live socket is at", false},
        {"a stale socket",
         [](const std::string& dir, int*) {
             bind_socket(dir + "/sock", SOCK_SEQPACKET, false);
             return dir + "/sock";
         },
         "", true},
        {"a directory above writable by others",
         [](const std::string& dir, int*) {
             mkdir((dir + "/open").c_str(), 0777);
             chmod((dir + "/open").c_str(), 0777);
             mkdir((dir + "/open/mine").c_str(), 0700);
             return dir + "/open/mine/sock";
         },
         "writable by others and not sticky", false},
        {"a sticky directory above, as /tmp",
         [](const std::string& dir, int*) {
             mkdir((dir + "/sticky").c_str(), 0700);
             chmod((dir + "/sticky").c_str(), 01777);
             mkdir((dir + "/sticky/mine").c_str(), 0700);
             return dir + "/sticky/mine/sock";
         },
         "", true},
        {"a sticky socket directory",
         [](const std::string& dir, int*) {
             mkdir((dir + "/sticky").c_str(), 0700);
             chmod((dir + "/sticky").c_str(), 01777);
             return dir + "/sticky/sock";
         },
         "writable by nobody else", false},
        {"a directory above of another uid",
         [](const std::string& dir, int*) {
             mkdir((dir + "/theirs").c_str(), 0755);
             const int given = chown((dir + "/theirs").c_str(), 65534, 65534);
             mkdir((dir + "/theirs/mine").c_str(), 0700);
             return made(given, dir + "/theirs/mine/sock");
         },
         "belongs to uid 65534", false, true},
    };
    for (const path_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0) {
            std::printf("skipped \"%s\": needs root, to give a directory to another uid\n", c.name);
            continue;
        }
        temp_dir dir;
        int keep = -1;
        const std::string path = c.prepare(dir.path(), &keep);
        ASSERT_FALSE(path.empty()) << "cannot prepare: " << std::generic_category().message(errno);
        const ino_t before = inode_of(path);
        const bool lock_there = exists(path + ".lock");
        const started s = start_daemon({"--socket", path});
        if (keep >= 0) close(keep);
        if (c.listens) {
            EXPECT_FALSE(s.code.has_value()) << s.output;
            EXPECT_FALSE(exists(path)) << "the socket outlived its daemon";
            EXPECT_FALSE(exists(path + ".lock"));
            continue;
        }
        EXPECT_EQ(s.code, 1) << s.output;
        EXPECT_NE(s.output.find(c.said), std::string::npos) << s.output;
        EXPECT_EQ(inode_of(path), before) << "what was at the path was touched";
        EXPECT_EQ(exists(path + ".lock"), lock_there) << "a stray lock file";
        EXPECT_FALSE(exists(dir.path() + "/elsewhere"));
    }
}

TEST(snmpd_simd_path, a_device_is_refused_before_any_lock_is_made) {
    if (exists("/dev/null.lock")) GTEST_SKIP() << "/dev/null.lock exists already";
    const started s = start_daemon({"--socket", "/dev/null"});
    EXPECT_EQ(s.code, 1) << s.output;
    EXPECT_FALSE(exists("/dev/null.lock"));
    unlink("/dev/null.lock");  // made by a daemon that failed this test
}

TEST(snmpd_simd_path, an_empty_variable_counts_as_unset) {
    ASSERT_TRUE(unit_set);
    temp_dir dir;
    // NOLINTBEGIN(concurrency-mt-unsafe): the tests run on one thread
    ASSERT_EQ(setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1), 0);
    ASSERT_EQ(setenv("SNMPD_SIM_SOCKET", "", 1), 0);
    // NOLINTEND(concurrency-mt-unsafe)
    child d = child::run({simd_path()}, true);
    const auto line = d.line_starting("snmpd-simd: listening on ", 10s);
    ASSERT_TRUE(line.has_value()) << d.output(1s);
    EXPECT_EQ(*line, "snmpd-simd: listening on " + dir.path() + "/snmpd-sim.sock");
    const mts_handle h = mts_socket_open(nullptr);
    EXPECT_EQ(snmp_register_feature(h, "found"), 0);
    mts_socket_close(h);
    // NOLINTBEGIN(concurrency-mt-unsafe): the tests run on one thread
    unsetenv("SNMPD_SIM_SOCKET");
    unsetenv("XDG_RUNTIME_DIR");
    // NOLINTEND(concurrency-mt-unsafe)
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait(10s), 0);
}

// Both variables empty: the last fallback, whose directory the daemon
// makes. Run as a uid of its own, so that no real /tmp/snmpd-sim-UID is
// touched.
TEST(snmpd_simd_path, empty_variables_lead_to_the_directory_it_makes) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the daemon as a uid of its own";
    const uid_t uid = 60000 + static_cast<uid_t>(getpid() % 5000);
    const std::string own_dir = "/tmp/snmpd-sim-" + std::to_string(uid);
    if (exists(own_dir)) GTEST_SKIP() << own_dir << " exists already";
    child d = child::fork([uid] {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): a forked child has one thread
        if (setenv("SNMPD_SIM_SOCKET", "", 1) != 0 || setenv("XDG_RUNTIME_DIR", "", 1) != 0) return 96;
        if (setgid(uid) != 0 || setuid(uid) != 0) return 97;
        dup2(1, 2);
        execl(simd_path(), simd_path(), static_cast<char*>(nullptr));
        return 98;
    });
    const auto line = d.line_starting("snmpd-simd: listening on ", 10s);
    d.signal(SIGTERM);
    const auto code = d.wait(10s);
    struct stat st {};
    const bool made_private = lstat(own_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
                              (st.st_mode & 0777) == 0700;
    rmdir(own_dir.c_str());
    ASSERT_TRUE(line.has_value()) << d.output(1s);
    EXPECT_EQ(*line, "snmpd-simd: listening on " + own_dir + "/sock");
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(made_private);
}

// Signals whose default would end the daemon with its socket and lock
// left behind (a closed terminal's SIGHUP, a stray SIGUSR1): each ends it
// as SIGTERM does, status 0, nothing left at the path.
TEST(snmpd_simd_path, every_ending_signal_removes_the_socket_and_its_lock) {
    struct signal_case {
        const char* name;
        int number;
    };
    for (const signal_case& c : {signal_case{"SIGHUP", SIGHUP}, signal_case{"SIGQUIT", SIGQUIT},
                                 signal_case{"SIGUSR1", SIGUSR1}, signal_case{"SIGUSR2", SIGUSR2}}) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const std::string path = dir.path() + "/sock";
        daemon_process d(path);
        ASSERT_TRUE(d.listening());
        d.process().signal(c.number);
        EXPECT_EQ(d.process().wait(10s), 0);
        EXPECT_FALSE(exists(path));
        EXPECT_FALSE(exists(path + ".lock"));
    }
}

// A daemon whose lock file was removed under it (a cleaner of /tmp) keeps
// its path: the next one finds it alive and leaves it, and as the first
// ends it removes only its own socket.
TEST(snmpd_simd_path, a_daemon_whose_lock_was_removed_keeps_its_path) {
    temp_dir dir;
    const std::string path = dir.path() + "/sock";
    daemon_process first(path);
    ASSERT_TRUE(first.listening());
    ASSERT_EQ(unlink((path + ".lock").c_str()), 0);
    const started second = start_daemon({"--socket", path});
    EXPECT_EQ(second.code, 1) << second.output;
    EXPECT_NE(second.output.find("another snmpd-simd is running"), std::string::npos) << second.output;
    EXPECT_FALSE(exists(path + ".lock")) << "the second left its lock file";
    const mts_handle h = mts_socket_open(path.c_str());
    EXPECT_EQ(snmp_register_feature(h, "still-first"), 0);
    mts_socket_close(h);
    EXPECT_EQ(first.stop(), 0);
    EXPECT_FALSE(exists(path));
}

// The lock of a daemon killed a moment ago is still held, and its socket
// still takes connections, until the kernel has closed its files. Here a
// holder plays that daemon: it lets go of both as soon as the newcomer
// looks, and the newcomer must take the path then rather than refuse.
TEST(snmpd_simd_restart, right_after_a_kill_takes_the_path) {
    temp_dir dir;
    const std::string path = dir.path() + "/sock";
    child holder = child::fork([&path] {
        const int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0 || flock(lock, LOCK_EX) != 0) return 3;
        const int listener = bind_socket(path, SOCK_SEQPACKET, true);
        if (listener < 0) return 4;
        std::printf("held\n");
        if (std::fflush(stdout) != 0) return 5;
        pollfd p{listener, POLLIN, 0};
        poll(&p, 1, 20000);
        return 0;  // exits: the kernel closes both
    });
    ASSERT_TRUE(holder.line_starting("held", 10s).has_value());
    const started s = start_daemon({"--socket", path});
    EXPECT_FALSE(s.code.has_value()) << s.output;
    EXPECT_EQ(holder.wait(10s), 0);
}

TEST(snmpd_simd_restart, after_kill_9_succeeds_round_after_round) {
    temp_dir dir;
    const std::string path = dir.path() + "/sock";
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        child first = child::run({simd_path(), "--socket", path}, true);
        ASSERT_TRUE(first.line_starting("snmpd-simd: listening on", 10s).has_value());
        first.signal(SIGKILL);  // not waited for: the next starts at once
        const started next = start_daemon({"--socket", path});
        EXPECT_FALSE(next.code.has_value()) << next.output;
        first.wait(10s);
    }
}

// Drops what lets root write where its mode says it may not, for the rest
// of this process and what it runs.
bool drop_file_override() {
    return prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
           prctl(PR_CAPBSET_DROP, CAP_FOWNER, 0, 0, 0) == 0;
}

TEST(snmpd_simd_path, a_stale_socket_it_cannot_remove_ends_it_with_status_1) {
    temp_dir dir;
    const std::string sub = dir.path() + "/closed";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    const std::string path = sub + "/sock";
    bind_socket(path, SOCK_SEQPACKET, false);
    const int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    close(lock);
    ASSERT_EQ(chmod(sub.c_str(), 0500), 0);  // nothing in it can be removed
    child d = child::fork([&path] {
        if (geteuid() == 0 && !drop_file_override()) return 97;
        dup2(1, 2);
        execl(simd_path(), simd_path(), "--socket", path.c_str(), static_cast<char*>(nullptr));
        return 98;
    });
    const auto code = d.wait(10s);
    const std::string out = d.output(1s);
    chmod(sub.c_str(), 0700);
    if (code == 97) GTEST_SKIP() << "cannot drop root's file capabilities here";
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("cannot remove the stale socket"), std::string::npos) << out;
    EXPECT_TRUE(exists(path));
}

TEST(snmpd_simd_arguments, a_value_missing_at_the_end_is_a_usage_error) {
    temp_dir dir;
    const std::vector<std::vector<std::string>> cases = {
        {"--replay"},
        {"--socket"},
        {"--order"},
        {"--socket", dir.path() + "/sock", "--replay"},
        {"--replay", dir.path() + "/none.pcap", "--order"},
        {"--order", "backwards"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        const started s = start_daemon(args);
        EXPECT_EQ(s.code, 2) << s.output;
        EXPECT_NE(s.output.find("Try 'snmpd-simd --help' for more information."), std::string::npos) << s.output;
    }
    EXPECT_FALSE(exists(dir.path() + "/sock"));
}

// ---- Descriptors ----------------------------------------------------------------

// At its descriptor limit the daemon leaves the listener alone for a while
// (no busy loop, one line), and accepts again once a client has gone.
TEST(snmpd_simd_descriptors, at_the_limit_it_says_so_once_and_recovers) {
    temp_dir dir;
    const std::string path = dir.path() + "/sock";
    child d = child::run({simd_path(), "--socket", path}, true);
    ASSERT_TRUE(d.line_starting("snmpd-simd: listening on", 10s).has_value());
    // Set from outside once it runs (a tool such as valgrind around this
    // test keeps its own limit from being set in a child).
    const rlimit few{16, 16};
    ASSERT_EQ(prlimit(d.pid(), RLIMIT_NOFILE, &few, nullptr), 0) << std::generic_category().message(errno);
    const sockaddr_un addr = address_of(path);
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        // NOLINTNEXTLINE(bugprone-unused-return-value): refused or pending alike, it holds a descriptor
        connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        idle.push_back(fd);
    }
    const auto said = d.line_starting("snmpd-simd: cannot accept a connection", 10s);
    ASSERT_TRUE(said.has_value());
    EXPECT_NE(said->find("Too many open files"), std::string::npos) << *said;
    for (const int fd : idle) close(fd);
    const mts_handle h = mts_socket_open(path.c_str());
    EXPECT_EQ(snmp_register_feature(h, "after-the-limit"), 0);
    mts_socket_close(h);
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait(10s), 0);
    const std::string rest = d.output(1s);
    EXPECT_EQ(rest.find("cannot accept a connection"), std::string::npos) << "said more than once:\n" << rest;
}

// ---- The monitor ------------------------------------------------------------------

// The daemon with --monitor=FORMAT, its standard output a pipe the test
// reads only when it chooses, its standard error a file.
struct monitored {
    temp_dir dir;
    std::string path = dir.path() + "/sock";
    std::string errors = dir.path() + "/stderr";
    child d;

    explicit monitored(const std::string& format)
        : d(child::fork([format, err = errors, sock = path] {
              const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
              if (fd < 0 || dup2(fd, 2) < 0) return 97;
              execl(simd_path(), simd_path(), "--socket", sock.c_str(), ("--monitor=" + format).c_str(),
                    static_cast<char*>(nullptr));
              return 98;
          })) {}
    [[nodiscard]] std::string error_output() const {
        std::ifstream in(errors);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Calls enough to fill the pipe and the daemon's own buffer several times;
// each must be answered (the first that is not ends the count).
int calls_answered(mts_handle h, int calls) {
    const snmpd_lock_owner owner{{4, 2}};
    int answered = 0;
    while (answered < calls && snmpd_conf_lock(h, &owner) == 0) ++answered;
    return answered;
}

TEST(snmpd_simd_monitor, a_reader_that_lags_never_stops_the_daemon) {
    struct lag_case {
        const char* format;
        int stop;  // the signal that ends it, left unread
    };
    for (const lag_case& c : {lag_case{"text", SIGTERM}, lag_case{"json", SIGINT}}) {
        const char* format = c.format;
        SCOPED_TRACE(format);
        monitored m(format);
        ASSERT_TRUE(m.d.line_starting("snmpd-simd: listening on", 10s).has_value());
        const mts_handle h = mts_socket_open(m.path.c_str());
        // About 2 lines of 150 bytes a call: 12000 calls are 3.6 MB.
        EXPECT_EQ(calls_answered(h, 12000), 12000);
        // Read again, the monitor says what it left out.
        const auto dropped = m.d.line_starting("", 10s);
        ASSERT_TRUE(dropped.has_value());
        std::optional<std::string> report;
        for (int i = 0; i < 100000 && !report; ++i) {
            const auto line = m.d.line_starting("", 10s);
            if (!line) break;
            if (line->find("dropped") != std::string::npos) report = line;
        }
        ASSERT_TRUE(report.has_value());
        if (std::string(format) == "json") {
            EXPECT_EQ(report->rfind("{\"time_us\":", 0), 0u) << *report;
            EXPECT_NE(report->find("\"dropped_lines\":"), std::string::npos) << *report;
        } else {
            EXPECT_NE(report->find(" lines dropped, its reader lagged"), std::string::npos) << *report;
        }
        // Left unread again, it still stops on SIGTERM or SIGINT, and says
        // in all how many lines it dropped.
        EXPECT_EQ(calls_answered(h, 12000), 12000);
        mts_socket_close(h);
        m.d.signal(c.stop);
        EXPECT_EQ(m.d.wait(10s), 0);
        EXPECT_NE(m.error_output().find("monitor lines were dropped in all"), std::string::npos)
            << m.error_output();
    }
}

TEST(snmpd_simd_monitor, a_record_too_long_for_a_line_is_cut_at_a_member) {
    monitored m("json");
    ASSERT_TRUE(m.d.line_starting("snmpd-simd: listening on", 10s).has_value());
    const mts_handle h = mts_socket_open(m.path.c_str());
    // 4000 control bytes: 24000 escaped, three times the line's bound.
    const std::string name(4000, '\x01');
    snmp_if_common_role_user_not_assigned(name.c_str(), h);
    const auto line = m.d.line_starting("{\"time_us\":", 10s);
    ASSERT_TRUE(line.has_value());
    EXPECT_NE(line->find("\"truncated\":true}"), std::string::npos) << line->substr(0, 200);
    EXPECT_LE(line->size(), 8191u);
    // Valid JSON, by a JSON parser.
    const std::string file = m.dir.path() + "/line.json";
    std::ofstream(file) << *line << "\n";
    child check = child::run({"/usr/bin/env", "python3", "-c",
                              "import json,sys; json.loads(open(sys.argv[1]).read()); print('valid')", file},
                             true);
    EXPECT_EQ(check.output(10s), "valid\n");
    mts_socket_close(h);
    m.d.signal(SIGTERM);
    EXPECT_EQ(m.d.wait(10s), 0);
}

}  // namespace
}  // namespace snmpd_test
