// Processes for tests: a temporary directory, children that are ended by
// their pid when they go out of scope (also when the test fails), and the
// daemon process on a socket of its own in that directory. Every wait is
// bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace snmpd_test {

using std::chrono::milliseconds;

// A mkdtemp directory, removed with what it holds.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A child process with its standard output (and error, when asked) read
// through a pipe. The destructor kills it (SIGKILL) and reaps it unless it
// was reaped already. A test program that ends without its destructors (a
// kill, an abort, a crash) takes its children with it: each is sent a
// signal when the thread that started it ends (PR_SET_PDEATHSIG), so start
// children from the test's own thread, not from one that ends before them.
class child {
public:
    // Runs argv[0] (a path) with argv; when the test program ends first,
    // the child is sent parent_death_signal.
    static child run(const std::vector<std::string>& argv, bool merge_stderr = false,
                     int parent_death_signal = SIGKILL);
    // Forks and runs body in the child, whose return value is its exit code
    // (SIGKILL when the test program ends first).
    static child fork(const std::function<int()>& body);

    child() = default;
    child(child&& other) noexcept;
    child& operator=(child&& other) noexcept;
    child(const child&) = delete;
    child& operator=(const child&) = delete;
    ~child();

    [[nodiscard]] pid_t pid() const { return pid_; }
    // The exit code once it has exited within the time; -signal when a
    // signal ended it; nullopt when it still runs.
    std::optional<int> wait(milliseconds limit);
    void signal(int sig) const;
    // Reads output until a line starting with prefix arrives (returned), or
    // nullopt at end of output or after the time.
    std::optional<std::string> line_starting(const std::string& prefix, milliseconds limit);
    // Everything it wrote, read until end of output or the time.
    std::string output(milliseconds limit);

private:
    void end();
    bool fill(milliseconds limit);  // false: end of output or time out

    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string buffer_;
};

// snmpd-simd on dir/sock (or a path given), started and waited for until it
// listens; stopped by its pid at the latest in the destructor, and sent
// SIGTERM when the test program ends first.
class daemon_process {
public:
    explicit daemon_process(std::string socket_path, std::vector<std::string> extra = {});
    ~daemon_process();
    daemon_process(const daemon_process&) = delete;
    daemon_process& operator=(const daemon_process&) = delete;

    [[nodiscard]] bool listening() const { return listening_; }
    [[nodiscard]] const std::string& socket() const { return socket_; }
    [[nodiscard]] pid_t pid() const { return proc_.pid(); }
    child& process() { return proc_; }
    // SIGTERM and the exit code (nullopt: did not exit in time).
    std::optional<int> stop();
    void kill9();

private:
    std::string socket_;
    child proc_;
    bool listening_ = false;
};

// snmpd-simctl --socket path args...: its exit code and output.
struct simctl_result {
    int code = -1;
    std::string output;
};
simctl_result simctl(const std::string& socket_path, const std::vector<std::string>& args);

// A program run to its end twice, with argv: its exit code and standard
// output alone, then its standard output and error together (the order in
// which a terminal would show them).
struct program_run {
    std::optional<int> code;
    std::string out;  // standard output alone
    std::string all;  // standard output and error
};
program_run run_to_end(const std::vector<std::string>& argv);

// Paths of the programs under test (set by the build).
const char* simd_path();
const char* simctl_path();

}  // namespace snmpd_test
