// The endpoint's reader: one waiting thread at a time reads the socket and
// files each datagram for whoever waits for it.
#include "endpoint.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace mts_socket {

using mts_wire::bytes;
using mts_wire::kind;

void endpoint::keep_reply_locked(arrived a) {
    replies_.push_back(std::move(a));
    if (replies_.size() > MAX_KEPT_REPLIES) replies_.pop_front();
}

// Files one arrival: an answer for the caller waiting for its token, a
// reply for mts_recv.
void endpoint::file_arrival_locked(const unsigned char* data, std::size_t size) {
    mts_wire::message m;
    if (mts_wire::parse(data, size, &m) != 0) return;  // nothing a caller could use
    arrived a;
    a.type = m.type;
    a.token = m.token;
    a.status = m.status;
    a.flags = m.flags;
    a.payload.assign(m.payload, m.payload + m.payload_length);
    if (m.type == kind::ack && (m.flags & mts_wire::FLAG_REPLY) != 0) {
        arrived r;
        r.type = kind::reply;
        r.token = m.token;
        r.flags = m.flags & mts_wire::FLAG_PAYLOAD;
        r.payload = std::move(a.payload);
        a.payload.clear();
        keep_reply_locked(std::move(r));
    }
    switch (m.type) {
        case kind::resp:
        case kind::ack:
        case kind::heartbeat_ack:
        case kind::control_reply:
        case kind::error:
            // An answer nobody waits for any more (its caller timed out) is
            // not kept.
            if (awaited_.contains(m.token)) answers_[m.token] = std::move(a);
            break;
        case kind::reply: keep_reply_locked(std::move(a)); break;
        default: break;  // requests are the daemon's to receive
    }
}

// Waits up to timeout_ms for a datagram and files it. False when none came.
bool endpoint::read_step(std::unique_lock<std::mutex>& lock, int timeout_ms) {
    reading_ = true;
    const int fd = fd_;
    lock.unlock();
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    bytes buffer;
    ssize_t n = -1;
    int error = 0;
    if (ready > 0) {
        // The datagram's whole length, so that the buffer fits it exactly.
        // A peek of no bytes takes no buffer.
        // cppcheck-suppress nullPointer
        const ssize_t length = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (length > 0) {
            buffer.resize(static_cast<std::size_t>(length));
            n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        } else {
            n = length;
        }
        error = n < 0 ? errno : 0;
    }
    lock.lock();
    reading_ = false;
    const bool got = ready > 0 && n > 0;
    // The daemon closed the connection, or it broke.
    const bool broken =
        ready > 0 && !got && (n == 0 || (error != EAGAIN && error != EWOULDBLOCK && error != EINTR));
    if (got) file_arrival_locked(buffer.data(), static_cast<std::size_t>(n));
    if (shut_) {
        close_shut_locked();  // shut down by another thread while this one read
    } else if (broken) {
        disconnect_locked();
    }
    changed_.notify_all();
    return got;
}

std::deque<arrived>::iterator endpoint::find_reply_locked(std::uint32_t token) {
    return std::find_if(replies_.begin(), replies_.end(),
                        [&](const arrived& a) { return token == 0 || a.token == token; });
}

bool endpoint::has_locked(awaiting what, std::uint32_t token) const {
    if (what == awaiting::answer) return answers_.contains(token);
    return std::any_of(replies_.begin(), replies_.end(),
                       [&](const arrived& a) { return token == 0 || a.token == token; });
}

// Waits until what is awaited has arrived, the deadline passes or the
// connection of `generation` is lost. A deadline already passed still
// reads what has arrived.
endpoint::waited endpoint::wait_locked(std::unique_lock<std::mutex>& lock, clock_type::time_point deadline,
                                       std::uint64_t generation, awaiting what, std::uint32_t token) {
    for (;;) {
        if (has_locked(what, token)) return waited::ready;
        if (generation_ != generation || fd_ < 0) return waited::lost;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now());
        const int left_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1000000));
        if (!reading_) {
            if (!read_step(lock, left_ms) && left_ms == 0) {
                return has_locked(what, token) ? waited::ready : waited::timed_out;
            }
            continue;
        }
        if (left_ms == 0) return waited::timed_out;
        changed_.wait_until(lock, deadline);
    }
}

taken endpoint::take_reply(std::uint32_t token, clock_type::time_point deadline, arrived* out) {
    std::unique_lock lock(mutex_);
    waited w = waited::ready;
    if (find_reply_locked(token) == replies_.end()) {
        if (fd_ < 0) return taken::not_connected;
        w = wait_locked(lock, deadline, generation_, awaiting::reply, token);
    }
    const auto it = find_reply_locked(token);
    if (it == replies_.end()) return w == waited::lost ? taken::not_connected : taken::timed_out;
    *out = std::move(*it);
    replies_.erase(it);
    return taken::reply;
}

}  // namespace mts_socket
