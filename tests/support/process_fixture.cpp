#include "process_fixture.hpp"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace snmpd_test {
namespace {

using clock_type = std::chrono::steady_clock;

int remove_entry(const char* path, const struct stat* /*sb*/, int /*type*/, struct FTW* /*ftw*/) {
    return ::remove(path);
}

// In a child just forked: it is sent sig when the thread that forked it
// ends, so that it does not outlive a test program killed or aborted before
// its destructors ran; false when that parent has ended already. Only
// async-signal-safe calls: the test program may have other threads.
bool ends_with_parent(pid_t parent, int sig) {
    return ::prctl(PR_SET_PDEATHSIG, sig) == 0 && ::getppid() == parent;
}

// Stops at 0 because poll() takes a negative timeout as no limit at all.
int left_ms(clock_type::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - clock_type::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

temp_dir::temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/snmpd-test-XXXXXX";
    // Socket paths must stay short (sun_path holds 108 bytes).
    if (pattern.size() > 60) pattern = "/tmp/snmpd-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy.
    // The suffix takes 18 characters: a TMPDIR of 42 is still used, one of 43 falls back to /tmp.
    // If mkdtemp fails, path_ stays empty.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

temp_dir::~temp_dir() {
    // FTW_DEPTH visits a directory after its contents, when remove() can delete it; FTW_PHYS
    // removes links without following them.
    if (!path_.empty()) ::nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

child child::run(const std::vector<std::string>& argv, bool merge_stderr, int parent_death_signal) {
    child c;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return c;
    // The child's errno when it could not run argv[0]; closed unwritten by
    // a successful exec.
    int exec_error[2];
    if (::pipe2(exec_error, O_CLOEXEC) != 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return c;
    }
    // execve takes the arguments as char*: copies it may point into, made
    // before the fork (the child calls nothing that allocates).
    std::vector<std::string> owned(argv);
    std::vector<char*> args;
    args.reserve(owned.size() + 1);
    for (auto& a : owned) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t forked = ::fork();
    if (forked == 0) {
        if (ends_with_parent(parent, parent_death_signal) && ::dup2(pipe_fds[1], 1) == 1 &&
            (!merge_stderr || ::dup2(pipe_fds[1], 2) == 2))
            ::execve(args[0], args.data(), environ);
        const int error = errno;
        // Nothing to do if it fails: the parent then sees the child end.
        [[maybe_unused]] const ssize_t told = ::write(exec_error[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    ::close(exec_error[1]);
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(exec_error[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(exec_error[0]);
    if (forked < 0 || got != 0) {
        if (forked > 0) ::waitpid(forked, nullptr, 0);
        ::close(pipe_fds[0]);
        return c;
    }
    c.pid_ = forked;
    c.out_ = pipe_fds[0];
    return c;
}

child child::fork(const std::function<int()>& body) {
    child c;
    // Output still buffered here would be written again by the child.
    if (std::fflush(stdout) != 0) return c;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return c;
    const pid_t parent = ::getpid();
    const pid_t forked = ::fork();
    if (forked == 0) {
        if (!ends_with_parent(parent, SIGKILL)) ::_exit(127);
        ::dup2(pipe_fds[1], 1);
        const int code = body();
        // A line lost here is missing from what the parent reads.
        static_cast<void>(std::fflush(stdout));
        ::_exit(code);
    }
    ::close(pipe_fds[1]);
    if (forked < 0) {
        ::close(pipe_fds[0]);
        return c;
    }
    c.pid_ = forked;
    c.out_ = pipe_fds[0];
    return c;
}

child::child(child&& other) noexcept { *this = std::move(other); }

child& child::operator=(child&& other) noexcept {
    // Without this test a self-move would kill the child it is meant to keep.
    if (this != &other) {
        end();
        pid_ = std::exchange(other.pid_, -1);
        out_ = std::exchange(other.out_, -1);
        reaped_ = std::exchange(other.reaped_, false);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

child::~child() { end(); }

void child::end() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    pid_ = -1;
}

std::optional<int> child::wait(milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = clock_type::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (clock_type::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(milliseconds(2));
    }
}

void child::signal(int sig) const {
    if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

bool child::fill(milliseconds limit) {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> child::line_starting(const std::string& prefix, milliseconds limit) {
    const auto deadline = clock_type::now() + limit;
    for (;;) {
        std::size_t at = 0;
        for (std::size_t nl; (nl = buffer_.find('\n', at)) != std::string::npos; at = nl + 1) {
            if (buffer_.compare(at, prefix.size(), prefix) == 0) {
                std::string line = buffer_.substr(at, nl - at);
                buffer_.erase(0, nl + 1);
                return line;
            }
        }
        // Drops the complete lines that did not match and keeps an unfinished one for the next
        // read: of "a\nsnmpd-s" only "snmpd-s" stays. Text after a matching line also stays, for
        // later calls.
        buffer_.erase(0, at);
        if (!fill(milliseconds(left_ms(deadline)))) return std::nullopt;
    }
}

std::string child::output(milliseconds limit) {
    const auto deadline = clock_type::now() + limit;
    while (fill(milliseconds(left_ms(deadline)))) {
    }
    return std::exchange(buffer_, std::string());
}

daemon_process::daemon_process(std::string socket_path, std::vector<std::string> extra)
    : socket_(std::move(socket_path)) {
    std::vector<std::string> argv{simd_path(), "--socket", socket_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // SIGTERM, not SIGKILL, should the test program end first: the daemon
    // then removes its socket as it does when stopped.
    proc_ = child::run(argv, false, SIGTERM);
    listening_ = proc_.line_starting("snmpd-simd: listening on " + socket_, milliseconds(10000)).has_value();
}

daemon_process::~daemon_process() {
    if (proc_.pid() <= 0 || !listening_) return;  // the child's destructor kills it
    // A daemon still running ends on SIGTERM with 0 (a sanitizer's report
    // at exit would make that non-zero).
    proc_.signal(SIGTERM);
    // After stop() or kill9() has reaped the daemon, the signal is not sent and wait() gives
    // nullopt, so nothing is reported twice. On a time-out the child's destructor kills it.
    const auto code = proc_.wait(milliseconds(10000));
    if (code.has_value() && *code != 0 && *code != -SIGKILL)
        ADD_FAILURE() << "snmpd-simd ended with " << *code << " on SIGTERM";
}

std::optional<int> daemon_process::stop() {
    proc_.signal(SIGTERM);
    return proc_.wait(milliseconds(10000));
}

void daemon_process::kill9() {
    proc_.signal(SIGKILL);
    proc_.wait(milliseconds(10000));
}

simctl_result simctl(const std::string& socket_path, const std::vector<std::string>& args) {
    std::vector<std::string> argv{simctl_path(), "--socket", socket_path};
    argv.insert(argv.end(), args.begin(), args.end());
    child c = child::run(argv, true);
    simctl_result r;
    // Output is read before the wait: a tool that filled the pipe would block in its write and not
    // exit.
    r.output = c.output(milliseconds(10000));
    // -1000 marks a missing exit code, as it is neither an exit code (0 to 255) nor a negated
    // signal number.
    r.code = c.wait(milliseconds(10000)).value_or(-1000);
    return r;
}

program_run run_to_end(const std::vector<std::string>& argv) {
    program_run r;
    child alone = child::run(argv, false);
    r.out = alone.output(milliseconds(10000));
    r.code = alone.wait(milliseconds(10000));
    child merged = child::run(argv, true);
    r.all = merged.output(milliseconds(10000));
    EXPECT_EQ(merged.wait(milliseconds(10000)), r.code);
    return r;
}

const char* simd_path() { return SNMPD_SIMD_PATH; }
const char* simctl_path() { return SNMPD_SIMCTL_PATH; }

}  // namespace snmpd_test
