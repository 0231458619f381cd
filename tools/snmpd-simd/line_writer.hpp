// Lines to an output whose reader may lag (a pipe nobody drains, a slow
// terminal), written without ever blocking: the daemon's monitor on
// standard output and its log on standard error. Whole lines wait in a
// bounded buffer; a line that does not fit is dropped, and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace snmpd_simd {

class line_writer {
public:
    // Bytes of whole lines kept while the reader lags.
    static constexpr std::size_t BUFFER_BYTES = 1u << 20;

    // Writes to `fd` (1 or 2). A pipe, FIFO or terminal is opened again,
    // non-blocking, through /proc/self/fd (the description shared with
    // the daemon's parent stays as it was); a socket is sent to with
    // MSG_DONTWAIT; a regular file is written as it is.
    explicit line_writer(int fd);
    ~line_writer();
    line_writer(const line_writer&) = delete;
    line_writer& operator=(const line_writer&) = delete;

    // Queues one line (it ends in '\n'). False when it was dropped.
    bool write(const char* line, std::size_t length);
    void write(const std::string& line) { write(line.data(), line.size()); }
    // Writes what the output takes now.
    void flush();
    [[nodiscard]] bool pending() const { return head_ < buffer_.size(); }
    // The descriptor to wait on for room while pending(), or -1.
    [[nodiscard]] int poll_fd() const { return poll_fd_; }
    void cannot_poll() { poll_fd_ = -1; }

    // Lines dropped since they were last reported, counted once the
    // buffer has drained (then the report has room); 0 otherwise.
    std::uint64_t take_unreported();
    [[nodiscard]] std::uint64_t dropped() const { return dropped_; }
    // Writes what waits, waiting for room at most `limit_ms` in all (the
    // daemon's last lines as it ends); what is left is dropped.
    void drain(int limit_ms);
    // Drops what waits.
    void abandon();

private:
    int fd_ = -1;
    bool own_fd_ = false;
    bool socket_ = false;
    bool broken_ = false;  // the reader is gone: nothing will be written
    int poll_fd_ = -1;
    std::string buffer_;
    std::size_t head_ = 0;  // buffer_[head_, size) waits
    std::uint64_t dropped_ = 0;
    std::uint64_t reported_ = 0;
};

}  // namespace snmpd_simd
