// A raw connection to snmpd-simd for the daemon's tests: datagrams as
// they are, every wait bounded.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "wire.hpp"

namespace snmpd_test {

using mts_wire::bytes;

// A raw connection to the daemon.
class raw_peer {
public:
    explicit raw_peer(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~raw_peer() { ::close(fd_); }
    raw_peer(const raw_peer&) = delete;
    raw_peer& operator=(const raw_peer&) = delete;

    [[nodiscard]] bool connected() const { return connected_; }
    [[nodiscard]] bool send(const bytes& b, int flags = 0) const {
        return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL | flags) == static_cast<ssize_t>(b.size());
    }
    // The next datagram (empty: the daemon closed the connection), or
    // nullopt when none came in time.
    std::optional<bytes> receive(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
        bytes b(mts_wire::MAX_MESSAGE);
        const ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
        b.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return b;
    }
    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// A request of kind k with opcode 4852 (feature registration), op kind 3.
inline bytes request(mts_wire::kind k, std::uint32_t token, const bytes& payload = {},
                     std::uint32_t flags = mts_wire::FLAG_PAYLOAD) {
    mts_wire::message m;
    m.type = k;
    m.token = token;
    m.flags = flags;
    m.opcode = 4852;
    m.op_kind = 3;
    return mts_wire::encode(m, payload.data(), payload.size());
}

}  // namespace snmpd_test
