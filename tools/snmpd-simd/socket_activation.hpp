// A listening socket passed by the service manager (socket activation):
// LISTEN_PID names this process and LISTEN_FDS counts the descriptors
// passed from 3 on. The protocol is read here, without the manager's
// client library, so that the daemon needs nothing new to run.
#pragma once

#include <string>

namespace snmpd_simd {

struct passed_socket {
    int fd = -1;           // the listening socket, non-blocking and close-on-exec; -1: none passed
    std::string path;      // its address, for the listening line
    bool refused = false;  // something was passed for this process that cannot be served
    std::string error;     // why, when refused
};

// Takes the socket passed to this process, if any. The manager's variables
// (LISTEN_PID, LISTEN_FDS, LISTEN_FDNAMES) are removed from the environment
// whatever they held, so that no child takes them for its own. A socket is
// served only when exactly one descriptor was passed and it is an AF_UNIX
// SOCK_SEQPACKET socket that listens; anything else is refused.
passed_socket take_passed_socket();

}  // namespace snmpd_simd
