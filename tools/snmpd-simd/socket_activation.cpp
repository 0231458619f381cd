#include "socket_activation.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "command_line.hpp"

namespace snmpd_simd {

namespace {

// The first passed descriptor, by the protocol.
constexpr int FIRST_PASSED_FD = 3;

// A count or pid by the one number rule (command_line.hpp): no sign, no
// blank, no trailing text; nullopt for anything else, an unset variable too.
std::optional<std::int64_t> count_of(const char* text) {
    if (text == nullptr) return std::nullopt;
    return snmpd::host::parse_number(text, 0, INT32_MAX);
}

passed_socket refuse(std::string why) {
    passed_socket p;
    p.refused = true;
    p.error = "the passed socket: " + std::move(why);
    return p;
}

int socket_option(int fd, int name, int& value) {
    socklen_t len = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, name, &value, &len);
}

}  // namespace

passed_socket take_passed_socket() {
    const char* pid_text = std::getenv("LISTEN_PID");
    const char* fds_text = std::getenv("LISTEN_FDS");
    const auto pid = count_of(pid_text);
    const auto count = count_of(fds_text);
    const bool ours = pid && *pid == static_cast<std::int64_t>(::getpid());
    const bool counted = ours && count.has_value();
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    // Variables for another process (a parent's, inherited) pass nothing;
    // descriptor 3 is then that process's matter, whatever it is, and is
    // left open as it came.
    if (!ours) return {};
    if (!counted) return refuse("LISTEN_FDS is not a count");
    if (*count != 1) return refuse("expected one socket, LISTEN_FDS is " + std::to_string(*count));

    const int fd = FIRST_PASSED_FD;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return refuse("descriptor 3 is not a socket");
    int domain = 0;
    int type = 0;
    int listening = 0;
    if (socket_option(fd, SO_DOMAIN, domain) != 0 || domain != AF_UNIX) return refuse("not an AF_UNIX socket");
    if (socket_option(fd, SO_TYPE, type) != 0 || type != SOCK_SEQPACKET)
        return refuse("not a SOCK_SEQPACKET socket (a socket unit needs ListenSequentialPacket=)");
    if (socket_option(fd, SO_ACCEPTCONN, listening) != 0 || listening == 0)
        return refuse("not a listening socket");

    sockaddr_un addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || len <= sizeof(sa_family_t))
        return refuse("it has no address");
    passed_socket p;
    if (addr.sun_path[0] == '\0') {
        // An abstract address: shown as '@name'.
        p.path = "@" + std::string(addr.sun_path + 1, len - sizeof(sa_family_t) - 1);
    } else {
        p.path.assign(addr.sun_path, strnlen(addr.sun_path, sizeof addr.sun_path));
    }
    // The loop accepts until EAGAIN, and no program it might start inherits
    // the socket.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return refuse(std::string("cannot make it non-blocking: ") + std::strerror(errno));
    p.fd = fd;
    return p;
}

}  // namespace snmpd_simd
