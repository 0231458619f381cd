// Reaching the daemon's socket, and whom either side trusts at the other
// end: the one way the socket transport, snmpd-simctl and snmpd-simd make
// and check their AF_UNIX SOCK_SEQPACKET connections.
//
// Requests carry passwords, and the daemon holds every feature's state, so
// both ends speak only to a peer of their own user or root (SO_PEERCRED).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <string>

namespace mts_socket {

// The credentials of the peer of a connected socket; false when they
// cannot be read (errno says why).
bool read_peer(int fd, ucred* peer);
// This process's effective uid, or root.
bool trusted_uid(uid_t uid);

struct connection {
    int fd = -1;    // connected, non-blocking, close-on-exec; -1: not connected
    int error = 0;  // why not: errno of the step that failed; ETIMEDOUT when
                    // the daemon did not take the connection before the
                    // deadline; EACCES when its peer is not trusted
    ucred peer{};   // the daemon's credentials, once connected
};

// Connects to the daemon listening on `path`, waiting no longer than
// `deadline`: a daemon whose backlog is full (stopped, or at its descriptor
// limit) makes this wait, never past the caller's time-out. The daemon
// must run as a trusted_uid().
connection connect_to_daemon(const std::string& path, std::chrono::steady_clock::time_point deadline);

// One line on why c is not connected (for a tool's message).
std::string connect_failure(const connection& c);

}  // namespace mts_socket
