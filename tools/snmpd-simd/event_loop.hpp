// The daemon's event loop: one epoll set for the listener, the clients,
// the stop signals and the outputs; it never blocks on any of them. The
// server (server.hpp) answers; the loop carries the datagrams, keeps each
// client within its bounds and writes the monitor and the log without
// waiting for their readers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include "line_writer.hpp"
#include "monitor.hpp"
#include "server.hpp"

namespace snmpd_simd {

class event_loop final : public sink {
public:
    // Serves `listener` until a stop signal arrives on `signal_fd`.
    event_loop(int listener, int signal_fd, monitor_format format);
    ~event_loop() override;
    event_loop(const event_loop&) = delete;
    event_loop& operator=(const event_loop&) = delete;

    server& daemon_server() { return server_; }
    // False when the loop cannot be set up (the reason logged).
    [[nodiscard]] bool ready() const { return epoll_ >= 0; }
    void run();
    // Closes every client, writes `last_words` (whole lines) to the log and
    // says what the outputs dropped.
    void finish(const std::string& last_words);

    void send(client_id fd, bytes datagram) override;
    void disconnect(client_id fd, const char* why) override;
    [[nodiscard]] std::size_t queued_bytes(client_id fd) const override;
    void monitor(const event& e) override;
    void log_line(const std::string& line) override { log_out_.write(line); }

    // One line on standard error, never blocking once the loop runs.
    void log(const std::string& what);

private:
    struct client {
        pid_t pid = 0;
        std::deque<bytes> out;
        std::size_t out_bytes = 0;  // queued in out
        bool want_write = false;
    };

    void accept_all();
    void pause_listener(int error);
    void resume_listener_if_due();
    void readable(int fd);
    void writable(int fd);
    void flush(int fd, client& c);
    void close_client(int fd, const char* why);
    std::size_t close_hung_up();
    void settle();
    void give_back_memory();
    void flush_outputs();
    void watch_output(line_writer& w, bool* watched) const;
    [[nodiscard]] int wait_ms() const;

    int epoll_ = -1;
    int listener_;
    int signal_fd_;
    monitor_format format_;
    std::int64_t start_us_;
    server server_{*this};
    std::map<int, client> clients_;
    std::size_t queued_bytes_ = 0;                           // in every client's out
    std::size_t freed_bytes_ = 0;                            // by clients gone since the last trim
    std::deque<std::pair<int, const char*>> pending_close_;  // and why (null: not logged)
    bool running_ = true;
    // Out of descriptors: the listener rests until this time (ms), -1 none.
    std::int64_t listener_resumes_ms_ = -1;
    std::int64_t limit_said_ms_ = -1;  // when the descriptor limit was last said
    line_writer monitor_out_{1};
    line_writer log_out_{2};
    bool monitor_watched_ = false;
    bool log_watched_ = false;
};

}  // namespace snmpd_simd
