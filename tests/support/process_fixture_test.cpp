// A test program that ends without its destructors, killed or aborting,
// leaves no daemon behind: the fixture's daemon ends with it.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "case_table.hpp"
#include "process_fixture.hpp"

namespace {

using snmpd_test::child;
using snmpd_test::daemon_process;
using snmpd_test::milliseconds;
using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it
using snmpd_test::temp_dir;

// A process's start time in clock ticks since boot, which tells it from a
// later one given the same pid; nullopt when it is gone or a zombie.
std::optional<unsigned long long> running_since(pid_t pid) {
    std::string text;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), text);
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(name_end + 1));
    std::string state;
    std::string skipped;
    fields >> state;
    // starttime is the 22nd field; the state the 3rd.
    for (int i = 0; i < 18; ++i) fields >> skipped;
    unsigned long long start = 0;
    if (!(fields >> start) || state == "Z" || state == "X") return std::nullopt;
    return start;
}

struct ending {
    const char* label;
    bool aborts;  // the program calls abort(); else it is killed by SIGKILL
    int signal;   // what ended the program
};

const ending endings[] = {
    {"killed", false, SIGKILL},
    {"aborting", true, SIGABRT},
};

class a_test_program : public ::testing::TestWithParam<ending> {};

TEST_P(a_test_program, that_ends_without_its_destructors_takes_its_daemon_with_it) {
    const ending& e = GetParam();
    const temp_dir dir;  // the parent's: removed whatever the program did
    const std::string sock = dir.path() + "/sock";
    child program = child::fork([&sock, &e] {
        const daemon_process d(sock);
        if (!d.listening()) return 1;
        std::printf("daemon %d\n", static_cast<int>(d.pid()));
        static_cast<void>(std::fflush(stdout));
        if (e.aborts) {
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            std::abort();
        }
        // Until the kill; the parent's destructor ends it otherwise.
        ::sleep(60);  // NOLINT(concurrency-mt-unsafe): a forked child has one thread
        return 2;
    });
    ASSERT_GT(program.pid(), 0);
    const auto line = program.line_starting("daemon ", milliseconds(10000));
    ASSERT_TRUE(line.has_value()) << "the program's daemon did not start";
    const pid_t daemon = static_cast<pid_t>(std::stoi(line->substr(7)));
    const auto start = running_since(daemon);
    ASSERT_TRUE(start.has_value());

    if (!e.aborts) program.signal(SIGKILL);
    EXPECT_EQ(program.wait(milliseconds(10000)), -e.signal);

    bool gone = false;
    for (int turn = 0; turn < 1000 && !gone; ++turn) {
        gone = running_since(daemon) != start;
        if (!gone) std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_TRUE(gone) << "snmpd-simd (pid " << daemon << ") outlived its test program";
    if (!gone && running_since(daemon) == start) ::kill(daemon, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Endings, a_test_program, ::testing::ValuesIn(endings), snmpd_test::case_label{});

}  // namespace
