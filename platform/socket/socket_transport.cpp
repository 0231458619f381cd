// libmts_socket.so: the nine transport functions over snmpd-simd's socket.
//
// Each handle is an endpoint with one connection, made on first use and
// made again after the daemon went away. Every request carries a token of
// the endpoint's own; answers are matched to their callers by token, never
// by order, so several threads may use one handle at once. One waiting
// thread at a time reads the socket for all of them (the others sleep on
// the endpoint's condition variable) and files what it reads: answers a
// caller waits for by token, replies for mts_recv in arrival order.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "mts_socket.h"
#include "mts_transport.h"
#include "snmpd_client.h"  // SNMP_STATUS_NO_RESPONSE
#include "wire.hpp"

namespace {

using mts_wire::bytes;
using mts_wire::kind;
using clock_type = std::chrono::steady_clock;

using snmpd::frame::TRANSPORT_REFUSED;
constexpr std::size_t MAX_HANDLES = 1024;
// Replies received and not yet taken by mts_recv, per handle: beyond this
// the oldest is dropped, so a feature that never receives cannot grow
// without bound.
constexpr std::size_t MAX_KEPT_REPLIES = 4096;
// Acknowledgements of receipt and heart-beat answers are never delayed by
// the daemon; one that has not come in this time will not come.
constexpr int ACK_WAIT_MS = 2000;

// The time unit in milliseconds: one second, or MTS_SOCKET_TIME_UNIT_MS.
std::int64_t unit_ms() {
    static const std::int64_t unit = [] {
        const char* env = std::getenv("MTS_SOCKET_TIME_UNIT_MS");
        if (env == nullptr || *env == '\0') return std::int64_t{1000};
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(env, &end, 10);
        if (errno != 0 || *end != '\0' || v < 1 || v > 3600000) return std::int64_t{1000};
        return static_cast<std::int64_t>(v);
    }();
    return unit;
}

struct arrived {
    kind type = kind::error;
    std::uint32_t token = 0;
    std::int32_t status = 0;
    std::uint32_t flags = 0;
    bytes payload;
};

struct endpoint {
    explicit endpoint(std::string p) : path(std::move(p)) {}
    endpoint(const endpoint&) = delete;
    endpoint& operator=(const endpoint&) = delete;
    ~endpoint() {
        if (fd >= 0) ::close(fd);
    }

    const std::string path;
    std::mutex mutex;
    std::condition_variable changed;
    int fd = -1;
    bool shut = false;             // fd shut down, to be closed by the reader
    bool closed = false;           // mts_socket_close was called
    std::uint64_t generation = 0;  // counts connections lost
    bool reading = false;          // one thread reads fd
    std::uint32_t next_token = 1;
    std::set<std::uint32_t> awaited;           // tokens of answers callers wait for
    std::map<std::uint32_t, arrived> answers;  // resp, ack, heartbeat_ack, error
    std::deque<arrived> replies;               // for mts_recv
};

struct registry {
    std::mutex mutex;
    std::map<mts_handle, std::shared_ptr<endpoint>> open;
    mts_handle next = 1;
};

// Never destroyed: a thread may still use a handle while the process exits.
registry& the_registry() {
    static registry* r = new registry;
    return *r;
}

std::shared_ptr<endpoint> find(mts_handle handle) {
    registry& r = the_registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.open.find(handle);
    return it == r.open.end() ? nullptr : it->second;
}

// The endpoint of the most recently opened handle still open.
std::shared_ptr<endpoint> latest() {
    registry& r = the_registry();
    std::lock_guard lock(r.mutex);
    return r.open.empty() ? nullptr : r.open.rbegin()->second;
}

// ---- Connection (caller holds ep.mutex) -------------------------------------

bool connect_locked(endpoint& ep) {
    if (ep.fd >= 0) return !ep.shut;
    if (ep.closed) return false;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, ep.path.c_str(), ep.path.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    // Requests carry passwords: only a daemon of this process's own user
    // (or root) is spoken to, never one that another user put on the path.
    ucred peer{};
    socklen_t peer_size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
        (peer.uid != ::geteuid() && peer.uid != 0)) {
        ::close(fd);
        return false;
    }
    ep.fd = fd;
    ep.shut = false;
    return true;
}

// The connection is gone: every caller waiting on it returns. A thread
// reading fd at this moment is woken by the shutdown and closes it.
void drop_locked(endpoint& ep) {
    if (ep.fd < 0 || ep.shut) return;
    if (ep.reading) {
        ::shutdown(ep.fd, SHUT_RDWR);
        ep.shut = true;
    } else {
        ::close(ep.fd);
        ep.fd = -1;
    }
    ++ep.generation;
    ep.changed.notify_all();
}

std::uint32_t fresh_token(endpoint& ep) {
    std::uint32_t token = ep.next_token++;
    if (token == 0) token = ep.next_token++;  // 0 means "no token"
    return token;
}

// Writes one datagram: 0, or -1 when it could not be handed over. A
// connection found dead on the first try (the daemon restarted since the
// last call) is made again once. *generation gets the connection's number.
int send_locked(std::unique_lock<std::mutex>& lock, endpoint& ep, const bytes& datagram,
                std::uint64_t* generation) {
    if (datagram.size() > mts_wire::MAX_MESSAGE) return -1;
    bool retried = false;
    const auto give_up = clock_type::now() + std::chrono::milliseconds(ACK_WAIT_MS);
    for (;;) {
        const bool fresh = ep.fd < 0;
        if (!connect_locked(ep)) return -1;
        *generation = ep.generation;
        const ssize_t n =
            ::send(ep.fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(datagram.size())) return 0;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The daemon has not read what this connection sent before.
            if (clock_type::now() >= give_up) return -1;
            pollfd p{ep.fd, POLLOUT, 0};
            lock.unlock();
            static_cast<void>(::poll(&p, 1, 50));
            lock.lock();
            if (ep.generation != *generation) return -1;
            continue;
        }
        drop_locked(ep);
        if (fresh || retried) return -1;
        retried = true;
    }
}

// ---- Reading (caller holds ep.mutex) ----------------------------------------

void file_locked(endpoint& ep, const unsigned char* data, std::size_t size) {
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
        ep.replies.push_back(std::move(r));
        if (ep.replies.size() > MAX_KEPT_REPLIES) ep.replies.pop_front();
    }
    switch (m.type) {
        case kind::resp:
        case kind::ack:
        case kind::heartbeat_ack:
        case kind::control_reply:
        case kind::error:
            // An answer nobody waits for any more (its caller timed out) is
            // not kept.
            if (ep.awaited.count(m.token) != 0) ep.answers[m.token] = std::move(a);
            break;
        case kind::reply:
            ep.replies.push_back(std::move(a));
            if (ep.replies.size() > MAX_KEPT_REPLIES) ep.replies.pop_front();
            break;
        default: break;  // requests are the daemon's to receive
    }
}

// Waits up to timeout_ms for a datagram and files it. False when none came.
bool read_step(std::unique_lock<std::mutex>& lock, endpoint& ep, int timeout_ms) {
    ep.reading = true;
    const int fd = ep.fd;
    lock.unlock();
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    bytes buffer;
    ssize_t n = -1;
    int error = 0;
    if (ready > 0) {
        // The datagram's whole length, so that the buffer fits it exactly.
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
    ep.reading = false;
    bool got = false;
    if (ready > 0) {
        if (n > 0) {
            file_locked(ep, buffer.data(), static_cast<std::size_t>(n));
            got = true;
        } else if (n == 0 || (error != EAGAIN && error != EWOULDBLOCK && error != EINTR)) {
            // The daemon closed the connection (or it broke).
            if (ep.shut) {
                ::close(ep.fd);
                ep.fd = -1;
                ep.shut = false;
            } else {
                drop_locked(ep);
            }
        }
    }
    if (ep.shut) {  // shut down by another thread while this one read
        ::close(ep.fd);
        ep.fd = -1;
        ep.shut = false;
    }
    ep.changed.notify_all();
    return got;
}

enum class waited : std::uint8_t { ready, timed_out, lost };

// Waits until ready() holds, the deadline passes or the connection of
// `generation` is lost. A deadline already passed still reads what has
// arrived.
template <class Ready>
waited wait_locked(std::unique_lock<std::mutex>& lock, endpoint& ep,
                   clock_type::time_point deadline, std::uint64_t generation, Ready ready) {
    for (;;) {
        if (ready()) return waited::ready;
        if (ep.generation != generation || ep.fd < 0) return waited::lost;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now());
        const int left_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1000000));
        if (!ep.reading) {
            if (!read_step(lock, ep, left_ms) && left_ms == 0) {
                return ready() ? waited::ready : waited::timed_out;
            }
            continue;
        }
        if (left_ms == 0) return waited::timed_out;
        ep.changed.wait_until(lock, deadline);
    }
}

clock_type::time_point after_units(std::uint32_t units) {
    return clock_type::now() + std::chrono::milliseconds(static_cast<std::int64_t>(units) * unit_ms());
}

// Sends a request and waits for the answer carrying its token, of any of
// the answer kinds. False when it could not be handed over (*written
// false) or no answer came (*written true).
bool exchange(endpoint& ep, mts_wire::message m, const void* payload, std::size_t length,
              clock_type::time_point deadline, arrived* answer, bool* written) {
    std::unique_lock lock(ep.mutex);
    *written = false;
    m.token = fresh_token(ep);
    const bytes datagram = mts_wire::encode(m, payload, length);
    ep.awaited.insert(m.token);
    std::uint64_t generation = 0;
    if (send_locked(lock, ep, datagram, &generation) != 0) {
        ep.awaited.erase(m.token);
        return false;
    }
    *written = true;
    const waited w = wait_locked(lock, ep, deadline, generation,
                                 [&] { return ep.answers.count(m.token) != 0; });
    ep.awaited.erase(m.token);
    if (w != waited::ready) return false;
    const auto it = ep.answers.find(m.token);
    *answer = std::move(it->second);
    ep.answers.erase(it);
    return true;
}

// ---- Message records ----------------------------------------------------------
//
// A record filled by a send holds the request's token alone; one filled by
// mts_recv holds the id of a received message kept here until mts_drop.
// Records are checked by their magic word, and ids are looked up, so a
// record dropped twice, or never filled, does no harm.

constexpr std::uint32_t TOKEN_RECORD = 0x534B544B;    // "SKTK"
constexpr std::uint32_t MESSAGE_RECORD = 0x534B4D47;  // "SKMG"

struct received {
    std::unique_ptr<unsigned char[]> payload;  // null: no payload
    std::uint32_t size = 0;
    std::uint32_t token = 0;
};

struct message_store {
    std::mutex mutex;
    std::map<std::uint64_t, received> held;
    std::uint64_t next = 1;
};

message_store& the_messages() {
    static message_store* s = new message_store;
    return *s;
}

struct record_view {
    std::uint32_t magic = 0;
    std::uint32_t token = 0;
    std::uint64_t id = 0;
};

record_view read_record(const mts_msg* msg) {
    record_view v;
    if (msg == nullptr) return v;
    std::memcpy(&v.magic, msg->opaque, 4);
    std::memcpy(&v.token, msg->opaque + 4, 4);
    std::memcpy(&v.id, msg->opaque + 8, 8);
    if (v.magic != TOKEN_RECORD && v.magic != MESSAGE_RECORD) return {};
    return v;
}

void write_record(mts_msg* msg, std::uint32_t magic, std::uint32_t token, std::uint64_t id) {
    std::memset(msg, 0, sizeof *msg);
    std::memcpy(msg->opaque, &magic, 4);
    std::memcpy(msg->opaque + 4, &token, 4);
    std::memcpy(msg->opaque + 8, &id, 8);
}

// A send: the request, then the daemon's acknowledgement of receipt.
std::int32_t send_acknowledged(mts_handle handle, mts_wire::message m, const void* payload,
                               std::uint32_t length, mts_msg* msg) {
    const auto ep = find(handle);
    if (ep == nullptr) return TRANSPORT_REFUSED;
    if (payload == nullptr) length = 0;
    if (length > mts_wire::MAX_PAYLOAD) return TRANSPORT_REFUSED;
    m.flags |= mts_wire::FLAG_PAYLOAD;
    arrived answer;
    bool written = false;
    const auto deadline = clock_type::now() + std::chrono::milliseconds(ACK_WAIT_MS);
    if (!exchange(*ep, m, payload, length, deadline, &answer, &written)) return TRANSPORT_REFUSED;
    if (answer.type != kind::ack || answer.status != 0) return TRANSPORT_REFUSED;
    if (msg != nullptr) write_record(msg, TOKEN_RECORD, answer.token, 0);
    return 0;
}

mts_wire::message request_of(kind type, std::uint32_t opcode, std::uint32_t op_kind,
                             const char* str1, const char* str2) {
    mts_wire::message m;
    m.type = type;
    m.opcode = opcode;
    m.op_kind = op_kind;
    if (str1 != nullptr) {
        m.flags |= mts_wire::FLAG_STR1;
        m.str1 = str1;
    }
    if (str2 != nullptr) {
        m.flags |= mts_wire::FLAG_STR2;
        m.str2 = str2;
    }
    return m;
}

}  // namespace

extern "C" {

mts_handle mts_socket_open(const char* path) {
    const std::string where = path != nullptr ? std::string(path) : mts_wire::default_socket_path();
    if (where.empty()) return -EINVAL;
    if (where.size() >= sizeof(sockaddr_un{}.sun_path)) return -ENAMETOOLONG;
    registry& r = the_registry();
    std::lock_guard lock(r.mutex);
    if (r.open.size() >= MAX_HANDLES || r.next <= 0) return -EMFILE;
    const mts_handle handle = r.next++;
    r.open.emplace(handle, std::make_shared<endpoint>(where));
    return handle;
}

int mts_socket_close(mts_handle handle) {
    std::shared_ptr<endpoint> ep;
    {
        registry& r = the_registry();
        std::lock_guard lock(r.mutex);
        const auto it = r.open.find(handle);
        if (it == r.open.end()) return -EBADF;
        ep = std::move(it->second);
        r.open.erase(it);
    }
    std::lock_guard lock(ep->mutex);
    ep->closed = true;
    drop_locked(*ep);
    return 0;
}

int32_t cmi_req_resp(uint32_t opcode, uint32_t op_kind, const void* req, void** resp,
                     uint32_t* req_len, const char* str1, const char* str2, uint32_t /*sap*/,
                     mts_handle handle, uint32_t timeout) {
    const auto ep = find(handle);
    if (ep == nullptr) return TRANSPORT_REFUSED;
    std::uint32_t length = req_len != nullptr && req != nullptr ? *req_len : 0;
    if (length > mts_wire::MAX_PAYLOAD || !mts_wire::fits(str1) || !mts_wire::fits(str2))
        return TRANSPORT_REFUSED;
    mts_wire::message m = request_of(kind::req_resp, opcode, op_kind, str1, str2);
    m.flags |= mts_wire::FLAG_PAYLOAD;
    if (resp != nullptr) m.flags |= mts_wire::FLAG_SLOT;
    arrived answer;
    bool written = false;
    if (!exchange(*ep, m, req, length, after_units(timeout), &answer, &written))
        return written ? SNMP_STATUS_NO_RESPONSE : TRANSPORT_REFUSED;  // written, never answered
    if (answer.type == kind::error) return TRANSPORT_REFUSED;  // the daemon refused the message
    if (answer.type != kind::resp) return SNMP_STATUS_NO_RESPONSE;
    if (resp != nullptr && (answer.flags & mts_wire::FLAG_PAYLOAD) != 0) {
        void* buffer = std::malloc(std::max<std::size_t>(answer.payload.size(), 1));
        if (buffer != nullptr && !answer.payload.empty())
            std::memcpy(buffer, answer.payload.data(), answer.payload.size());
        *resp = buffer;
    }
    return answer.status;
}

int32_t cmi_send_request(uint32_t opcode, uint32_t op_kind, const void* req, uint32_t req_len,
                         const char* str1, const char* str2, const mts_addr* /*dest*/,
                         mts_handle handle, mts_msg* msg) {
    if (!mts_wire::fits(str1) || !mts_wire::fits(str2)) return TRANSPORT_REFUSED;
    return send_acknowledged(handle, request_of(kind::send_request, opcode, op_kind, str1, str2),
                             req, req_len, msg);
}

int32_t mts_send(mts_handle handle, const mts_addr* /*dest*/, uint32_t opcode, const void* payload,
                 uint32_t payload_len, mts_msg* msg, uint32_t /*arg7*/, uint32_t /*arg8*/) {
    return send_acknowledged(handle, request_of(kind::send, opcode, 0, nullptr, nullptr), payload,
                             payload_len, msg);
}

uint32_t mts_rr_token_get(const mts_msg* msg) {
    const record_view v = read_record(msg);
    if (v.magic == TOKEN_RECORD) return v.token;
    if (v.magic != MESSAGE_RECORD) return 0;
    message_store& s = the_messages();
    std::lock_guard lock(s.mutex);
    const auto it = s.held.find(v.id);
    return it == s.held.end() ? 0 : it->second.token;
}

int32_t mts_recv(mts_handle handle, mts_msg* msg, mts_recv_opts* opts) {
    if (msg == nullptr) return -EINVAL;
    const auto ep = find(handle);
    if (ep == nullptr) return -EBADF;
    const bool wait = opts != nullptr && opts->word[0] != 0;
    const std::uint32_t units = opts != nullptr ? opts->word[2] : 0;
    const std::uint32_t token = opts != nullptr ? opts->word[3] : 0;

    std::unique_lock lock(ep->mutex);
    auto selected = [&] {
        return std::find_if(ep->replies.begin(), ep->replies.end(),
                            [&](const arrived& a) { return token == 0 || a.token == token; });
    };
    waited w = waited::ready;
    if (selected() == ep->replies.end()) {
        if (ep->fd < 0) return -ENOTCONN;
        const auto deadline = wait ? after_units(units) : clock_type::now();
        w = wait_locked(lock, *ep, deadline, ep->generation,
                        [&] { return selected() != ep->replies.end(); });
    }
    const auto it = selected();
    if (it == ep->replies.end()) return w == waited::lost ? -ENOTCONN : -ETIMEDOUT;
    arrived a = std::move(*it);
    ep->replies.erase(it);
    lock.unlock();

    received r;
    r.token = a.token;
    if ((a.flags & mts_wire::FLAG_PAYLOAD) != 0) {
        r.size = static_cast<std::uint32_t>(a.payload.size());
        r.payload.reset(new unsigned char[std::max<std::size_t>(a.payload.size(), 1)]);
        if (!a.payload.empty()) std::memcpy(r.payload.get(), a.payload.data(), a.payload.size());
    }
    message_store& s = the_messages();
    std::lock_guard store_lock(s.mutex);
    const std::uint64_t id = s.next++;
    s.held.emplace(id, std::move(r));
    write_record(msg, MESSAGE_RECORD, a.token, id);
    return 0;
}

void* mts_payload_get(const mts_msg* msg) {
    const record_view v = read_record(msg);
    if (v.magic != MESSAGE_RECORD) return nullptr;
    message_store& s = the_messages();
    std::lock_guard lock(s.mutex);
    const auto it = s.held.find(v.id);
    return it == s.held.end() ? nullptr : it->second.payload.get();
}

uint32_t mts_payload_size(const mts_msg* msg) {
    const record_view v = read_record(msg);
    if (v.magic != MESSAGE_RECORD) return 0;
    message_store& s = the_messages();
    std::lock_guard lock(s.mutex);
    const auto it = s.held.find(v.id);
    return it == s.held.end() ? 0 : it->second.size;
}

void mts_drop(mts_handle /*handle*/, mts_msg* msg) {
    const record_view v = read_record(msg);
    if (v.magic == 0) return;
    if (v.magic == MESSAGE_RECORD) {
        message_store& s = the_messages();
        std::lock_guard lock(s.mutex);
        s.held.erase(v.id);
    }
    std::memset(msg, 0, sizeof *msg);
}

int32_t sysmgr_heartbeat(int32_t arg) {
    const auto ep = latest();
    if (ep == nullptr) return 0;
    mts_wire::message m = request_of(kind::heartbeat, 0, 0, nullptr, nullptr);
    m.status = arg;
    arrived answer;
    bool written = false;
    const auto deadline = clock_type::now() + std::chrono::milliseconds(ACK_WAIT_MS);
    // The system manager's stand-in lives in the daemon; with no daemon
    // there is no system manager to miss the heart-beat, as on the target,
    // where it is another process than snmpd.
    if (!exchange(*ep, m, nullptr, 0, deadline, &answer, &written)) return 0;
    return answer.type == kind::heartbeat_ack ? answer.status : 0;
}

}  // extern "C"
