// The endpoint's reader: one waiting thread at a time reads the socket and
// files each datagram for whoever waits for it.
#include "endpoint.hpp"
#include "error_text.hpp"
#include "socket_debug.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace mts_socket {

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
            if (std::find(awaited_.begin(), awaited_.end(), m.token) == awaited_.end()) break;
            if (const auto it = find_answer_locked(m.token); it != answers_.end()) {
                *it = std::move(a);  // the later of two answers of one token, as before
            } else {
                answers_.push_back(std::move(a));
            }
            break;
        case kind::reply: keep_reply_locked(std::move(a)); break;
        default: break;  // requests are the daemon's to receive
    }
}

namespace {

bool set_receive_timeout(int fd, int ms) {
    const timeval tv{ms / 1000, static_cast<suseconds_t>(ms % 1000) * 1000};
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

// A time-out already set on the socket serves a wait of `ms` when it ends
// no later, and is not so short that answers would often outlast it: a
// synchronous call and the heart-beat after it (20 units, then 2 s) then
// set it once, not twice a call.
bool serves(int set_ms, int ms) { return set_ms > 0 && set_ms <= ms && set_ms >= std::min(ms, ACK_WAIT_MS); }

}  // namespace

// One datagram into `buffer` within timeout_ms (0: only one that has
// arrived): its length, or -1 and *error.
ssize_t endpoint::receive(int fd, unsigned char* buffer, int timeout_ms, int* error) {
    const auto whole = [&](int flags) {
        return ::recv(fd, buffer, mts_wire::MAX_MESSAGE, flags | MSG_TRUNC);  // MSG_TRUNC: the whole length
    };
    ssize_t n = -1;
    if (timeout_ms == 0) {
        n = whole(MSG_DONTWAIT);
    } else {
        const auto started = clock_type::now();
        const bool reused = serves(receive_timeout_ms_, timeout_ms);
        if (!reused && !set_receive_timeout(fd, timeout_ms)) {
            *error = errno;
            return -1;
        }
        if (!reused) receive_timeout_ms_ = timeout_ms;
        n = whole(0);
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - started);
        const int rest = timeout_ms - static_cast<int>(spent.count());
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && reused && rest > 0) {
            if (!set_receive_timeout(fd, rest)) {
                *error = errno;
                return -1;
            }
            receive_timeout_ms_ = rest;
            n = whole(0);
        }
    }
    if (n < 0) *error = errno;
    return n;
}

// Waits up to timeout_ms for a datagram and files it. False when none came.
// One receive into the kept buffer under the socket's receive time-out;
// 0 ms reads only what has arrived. A time-out set before that ends sooner
// than this wait is used as it is, and only when it passes is the rest of
// the wait set.
bool endpoint::read_step(std::unique_lock<std::mutex>& lock, int timeout_ms) {
    reading_ = true;
    const int fd = fd_;
    if (read_buffer_ == nullptr) read_buffer_ = std::make_unique<unsigned char[]>(mts_wire::MAX_MESSAGE);
    unsigned char* const buffer = read_buffer_.get();
    lock.unlock();
    int error = 0;
    const ssize_t n = receive(fd, buffer, timeout_ms, &error);
    lock.lock();
    reading_ = false;
    const bool got = n > 0;
    // The daemon closed the connection, or it broke.
    const bool broken = !got && (n == 0 || (error != EAGAIN && error != EWOULDBLOCK && error != EINTR));
    // Larger than any message: cut short, nothing a caller could use.
    if (got && static_cast<std::size_t>(n) <= mts_wire::MAX_MESSAGE)
        file_arrival_locked(buffer, static_cast<std::size_t>(n));
    if (shut_) {
        close_shut_locked();  // shut down by another thread while this one read
    } else if (broken) {
        if (n == 0) {
            debug_line("%s: the daemon closed the connection", path_.c_str());
        } else {
            debug_line("%s: the connection broke: %s", path_.c_str(), snmpd::host::error_text(error).c_str());
        }
        disconnect_locked();
    }
    changed_.notify_all();
    return got;
}

std::deque<arrived>::iterator endpoint::find_reply_locked(std::uint32_t token) {
    return std::find_if(replies_.begin(), replies_.end(),
                        [&](const arrived& a) { return token == 0 || a.token == token; });
}

std::vector<arrived>::iterator endpoint::find_answer_locked(std::uint32_t token) {
    return std::find_if(answers_.begin(), answers_.end(), [token](const arrived& a) { return a.token == token; });
}

void endpoint::stop_awaiting_locked(std::uint32_t token) {
    const auto it = std::find(awaited_.begin(), awaited_.end(), token);
    if (it != awaited_.end()) awaited_.erase(it);
}

bool endpoint::has_locked(awaiting what, std::uint32_t token) const {
    if (what == awaiting::answer)
        return std::any_of(answers_.begin(), answers_.end(),
                           [token](const arrived& a) { return a.token == token; });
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
