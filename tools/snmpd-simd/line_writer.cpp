/*
 * Queues lines in one string and sends them from head_ onwards, as far as the output takes them.
 * write() appends and flushes at once; what stays behind needs later flush() calls, or drain() at
 * the end. Lines refused or abandoned add to dropped_, which take_unreported() compares with
 * reported_.
 */
#include "line_writer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

namespace snmpd_simd {

line_writer::line_writer(int fd) : fd_(fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode)) return;  // a file never keeps a write waiting
    if (S_ISSOCK(st.st_mode)) {
        socket_ = true;
        poll_fd_ = fd;
        return;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int own = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (own >= 0) {
        fd_ = own;
        own_fd_ = true;
    } else {
        // No /proc: the shared description itself, then.
        const int flags = ::fcntl(fd, F_GETFL);
        // This flag also changes for every other holder of the shared description.
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    poll_fd_ = fd_;
}

line_writer::~line_writer() {
    if (own_fd_) ::close(fd_);
}

bool line_writer::write(const char* line, std::size_t length) {
    // Only unsent bytes count: with 1048500 waiting, a line of 76 bytes fits and one of 77 is
    // dropped.
    if (broken_ || buffer_.size() - head_ + length > BUFFER_BYTES) {
        ++dropped_;
        return false;
    }
    if (head_ == buffer_.size()) {
        buffer_.clear();
        head_ = 0;
    } else if (head_ > BUFFER_BYTES / 2) {
        // Sent bytes are cut off only past half the bound, which spares a move on each write and
        // keeps the string within one and a half times BUFFER_BYTES.
        buffer_.erase(0, head_);
        head_ = 0;
    }
    buffer_.append(line, length);
    flush();
    return true;
}

void line_writer::flush() {
    while (pending() && !broken_) {
        const char* data = buffer_.data() + head_;
        const std::size_t size = buffer_.size() - head_;
        const ssize_t n =
            socket_ ? ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd_, data, size);
        if (n > 0) {
            // A short write may stop inside a line; the next one continues from that byte.
            head_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        abandon();  // the reader is gone (EPIPE) or the output broke
        // From here on write() refuses and counts each line.
        broken_ = true;
    }
}

std::uint64_t line_writer::take_unreported() {
    if (pending() || dropped_ == reported_) return 0;
    const std::uint64_t n = dropped_ - reported_;
    reported_ = dropped_;
    return n;
}

void line_writer::drain(int limit_ms) {
    using clock_type = std::chrono::steady_clock;
    // One deadline covers all rounds: if room comes after 300 of 1000 ms, the next poll waits at
    // most 700.
    const auto give_up = clock_type::now() + std::chrono::milliseconds(limit_ms);
    flush();
    while (pending() && !broken_ && poll_fd_ >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - clock_type::now()).count();
        if (left <= 0) break;
        pollfd p{poll_fd_, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        flush();
    }
    abandon();
}

void line_writer::abandon() {
    // A partly sent line still has its '\n' waiting, so it counts as dropped.
    dropped_ += static_cast<std::uint64_t>(
        std::count(buffer_.begin() + static_cast<std::ptrdiff_t>(head_), buffer_.end(), '\n'));
    buffer_.clear();
    head_ = 0;
}

}  // namespace snmpd_simd
