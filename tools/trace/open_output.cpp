// The output, chosen by SNMPD_TRACE and SNMPD_TRACE_FORMAT and opened at
// load: checked the one way every output of the host tools is
// (safe_file.hpp), moved out of the program's own descriptors, a
// capture's header written once under a short lock, a timeline started.
// An output refused gives one line on standard error and no tracing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "safe_file.hpp"
#include "tracer.hpp"
#include "writer_support.hpp"

namespace snmpd::trace {

int out_fd = -1;
format out_format = format::text;
int tracing = 0;

void say(const char* a, const char* b, const char* c) {
    char line[512];
    const int n = std::snprintf(line, sizeof line, "snmpd_trace: %s%s%s\n", a, b, c);
    if (n <= 0) return;
    const std::size_t length =
        static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
    // A line that cannot be written has nowhere else to go.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, length);
}

void stop(const char* why) {
    if (__atomic_exchange_n(&tracing, 0, __ATOMIC_RELAXED) != 0)
        say(why, std::strerror(errno), "; tracing stops");
}

void emit(const event& e) {
    if (!write_event(out_fd, out_format, e)) stop("writing the trace failed: ");
}

namespace {

// A capture's header is written under an exclusive flock, so that two
// processes starting at once on one new file do not both write one. A
// lock someone else keeps (the file is another program's lock file) is
// waited for this long at most, in steps, and the capture refused.
constexpr int LOCK_WAIT_STEPS = 40;
constexpr long LOCK_WAIT_STEP_NS = 5L * 1000 * 1000;  // 200 ms in all

bool lock_briefly(int fd) {
    for (int i = 0;; ++i) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if ((errno != EWOULDBLOCK && errno != EINTR) || i == LOCK_WAIT_STEPS) return false;
        const timespec step{0, LOCK_WAIT_STEP_NS};
        (void)nanosleep(&step, nullptr);  // woken early: one more try
    }
}

void refuse_output(const char* what, const char* target, const char* why) {
    char line[300];
    (void)std::snprintf(line, sizeof line, "%s%.200s: ", what, target);  // cut at its size
    say(line, why, "; not tracing");
}

void close_output() {
    if (out_fd != STDERR_FILENO) close(out_fd);
    out_fd = -1;
}

constexpr std::size_t TARGET_MAX = 4096;  // the system's longest path

// A timeline is one JSON document per process: the first traced process
// writes SNMPD_TRACE's file, every other one (--children) that file's
// name with ".PID" added. Kept for a forked child, which opens its own.
char timeline_target[TARGET_MAX];

bool is_regular(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int open_file(const char* target, host::output_mode mode) {
    // Owner-only, no link followed, no FIFO waited on, nobody else's
    // file (a character device such as /dev/null is kept): a trace
    // names users, features and the lock's owners.
    host::file_refusal why{};
    const int fd = host::open_output_file_or_device(target, mode, &why);
    if (fd < 0) {
        refuse_output("cannot open ", target, why.reason);
        return -1;
    }
    // Out of the way of the descriptors the program opens and closes
    // itself, so that one of its own files does not take the number.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 100);
    if (moved < 0) return fd;
    close(fd);
    return moved;
}

bool open_timeline(const char* target, bool first) {
    if (std::strcmp(target, "stderr") == 0) {
        out_fd = STDERR_FILENO;
        return start_trace_events(out_fd, false);
    }
    const int n = std::snprintf(timeline_target, sizeof timeline_target, "%s", target);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof timeline_target) {
        refuse_output("cannot open ", target, "a path too long");
        return false;
    }
    char own[TARGET_MAX + 24];
    const char* path = target;
    if (!first) {
        (void)std::snprintf(own, sizeof own, "%s.%ld", target, static_cast<long>(getpid()));
        path = own;
    }
    out_fd = open_file(path, host::output_mode::truncate);
    if (out_fd < 0) return false;
    if (!start_trace_events(out_fd, is_regular(out_fd))) {
        say("cannot write the timeline's opening: ", std::strerror(errno), "; not tracing");
        close_output();
        return false;
    }
    return true;
}

bool open_output(const char* target, format f) {
    if (std::strcmp(target, "stderr") == 0) {
        out_fd = STDERR_FILENO;
    } else {
        out_fd = open_file(target, host::output_mode::append);
        if (out_fd < 0) return false;
    }
    if (f == format::pcap) {
        // Appending to a capture: the file header only when the file is new.
        struct stat st {};
        const bool regular = is_regular(out_fd);
        if (regular && !lock_briefly(out_fd)) {
            refuse_output("cannot lock ", target, "held by another process");
            close_output();
            return false;
        }
        const bool is_new = !regular || fstat(out_fd, &st) != 0 || st.st_size == 0;
        const bool written = !is_new || write_pcap_file_header(out_fd);
        const int saved = errno;
        if (regular) flock(out_fd, LOCK_UN);
        if (!written) {
            say("cannot write the capture's header: ", std::strerror(saved), "; not tracing");
            close_output();
            return false;
        }
    }
    return true;
}

}  // namespace

bool start_tracing() {
    const char* target = std::getenv("SNMPD_TRACE");
    if (target == nullptr || *target == '\0' || !traced_process()) return false;
    const char* name = std::getenv("SNMPD_TRACE_FORMAT");
    const format_entry* f = find_format(name == nullptr || *name == '\0' ? "text" : name);
    if (f == nullptr) {
        char known[80];
        list_formats(known, sizeof known);
        char why[200];
        (void)std::snprintf(why, sizeof why, "\" (%s); not tracing", known);
        say("unknown SNMPD_TRACE_FORMAT \"", name, why);
        return false;
    }
    out_format = f->value;
    note_file_size_limit();
    if (out_format == format::trace_events) return open_timeline(target, first_traced_process());
    return open_output(target, out_format);
}

void output_forked() {
    // A forked child shares the parent's open file; a timeline's writer
    // places its events itself, so the child writes a document of its own.
    if (out_format != format::trace_events || !on() || out_fd == STDERR_FILENO) return;
    char own[TARGET_MAX + 24];
    (void)std::snprintf(own, sizeof own, "%s.%ld", timeline_target, static_cast<long>(getpid()));
    close(out_fd);
    out_fd = open_file(own, host::output_mode::truncate);
    if (out_fd < 0 || !start_trace_events(out_fd, is_regular(out_fd)))
        __atomic_store_n(&tracing, 0, __ATOMIC_RELAXED);
}

}  // namespace snmpd::trace
