// Writing one traced call: a text line, a JSON line, pcap packets or
// timeline events, by the writer of each format. Each line or packet
// leaves in one write (writev), so lines of several threads or processes
// appending to one file do not interleave, and a crash loses at most the
// one being written. A write that fails half-way is cut back to the last
// whole one, and the file size limit stops tracing, not the feature.
#include "trace_output.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "writer_support.hpp"

namespace snmpd::trace {

using namespace snmpd::decode;

namespace {

bool file_size_limited = false;

// While it lives, SIGXFSZ is held back on this thread; a SIGXFSZ the
// write caused (EFBIG) is taken away before the feature's mask returns.
// One that was pending before is the feature's and is left alone.
class size_limit_guard {
public:
    size_limit_guard() : active_(file_size_limited) {
        if (!active_) return;
        sigset_t xfsz;
        sigemptyset(&xfsz);
        sigaddset(&xfsz, SIGXFSZ);
        pthread_sigmask(SIG_BLOCK, &xfsz, &old_);
        sigset_t pending;
        sigemptyset(&pending);
        was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
    }
    ~size_limit_guard() {
        if (!active_) return;
        const int saved = errno;
        if (!was_pending_ && saved == EFBIG) {
            sigset_t xfsz;
            sigemptyset(&xfsz);
            sigaddset(&xfsz, SIGXFSZ);
            const timespec none{0, 0};
            (void)sigtimedwait(&xfsz, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        errno = saved;
    }
    size_limit_guard(const size_limit_guard&) = delete;
    size_limit_guard& operator=(const size_limit_guard&) = delete;

private:
    bool active_;
    bool was_pending_ = false;
    sigset_t old_{};
};

// Takes back the `written` bytes of a write that failed half-way into a
// regular file, so that it ends on the last whole line or packet. The
// program's own standard error is left as it is.
void cut_back(int fd, std::size_t written) {
    if (written == 0 || fd == STDERR_FILENO) return;
    const int saved = errno;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(written)) {
        // A cut that fails leaves the half record; the reader says where.
        const int cut = ftruncate(fd, st.st_size - static_cast<off_t>(written));
        static_cast<void>(cut);
    }
    errno = saved;
}

// The iovec after `n` more bytes went out; false when none are left.
bool advance(iovec*& iov, int& count, std::size_t n) {
    while (count > 0 && n >= iov->iov_len) {
        n -= iov->iov_len;
        ++iov;
        --count;
    }
    if (count > 0) {
        iov->iov_base = static_cast<char*>(iov->iov_base) + n;
        iov->iov_len -= n;
    }
    return count > 0;
}

}  // namespace

void note_file_size_limit() {
    rlimit limit{};
    file_size_limited = getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

bool write_all(int fd, iovec* iov, int count) {
    const size_limit_guard guard;
    std::size_t written = 0;
    while (count > 0) {
        const ssize_t n = writev(fd, iov, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            cut_back(fd, written);
            return false;
        }
        written += static_cast<std::size_t>(n);
        advance(iov, count, static_cast<std::size_t>(n));
    }
    return true;
}

bool pwrite_all(int fd, iovec* iov, int count, off_t at) {
    const size_limit_guard guard;
    while (count > 0) {
        const ssize_t n = pwritev(fd, iov, count, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += n;
        advance(iov, count, static_cast<std::size_t>(n));
    }
    return true;
}

bool write_line(int fd, const text_buffer& line) {
    iovec iov{line.data, line.length};
    return write_all(fd, &iov, 1);
}

void decode_records(const event& e, record& request, record& reply) {
    request = record{};
    reply = record{};
    if (is_request(e.fn)) decode_request(e.fn, e.opcode, e.kind, e.payload, e.payload_length, request);
    if (e.has_reply) {
        const transport_fn reply_fn = e.fn == transport_fn::cmi_req_resp ? e.fn : transport_fn::mts_recv;
        decode_reply(reply_fn, e.reply_opcode, e.reply_kind, e.reply, e.reply_length, reply);
    }
}

std::uint32_t thread_id() { return static_cast<std::uint32_t>(gettid()); }
std::uint32_t process_id() { return static_cast<std::uint32_t>(getpid()); }

bool write_event(int fd, format f, const event& e) {
    switch (f) {
        case format::text: return write_text(fd, e);
        case format::json: return write_json(fd, e);
        case format::pcap: return write_pcap(fd, e);
        case format::trace_events: return write_trace_events(fd, e);
    }
    return true;
}

}  // namespace snmpd::trace
