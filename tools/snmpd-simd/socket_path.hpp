// The daemon's socket path, owned for real: checked before anything is
// made there, taken with a lock that a daemon still alive never loses to a
// newcomer, and cleared at exit of exactly what this daemon made.
#pragma once

#include <sys/types.h>

#include <string>

namespace snmpd_simd {

struct owned_path {
    std::string path;       // the socket
    std::string lock_path;  // PATH.lock, held (flock) for the daemon's life
    int lock_fd = -1;       // held
    dev_t lock_dev = 0;
    ino_t lock_ino = 0;
    bool bound = false;  // this daemon bound the socket (its file's identity below)
    dev_t socket_dev = 0;
    ino_t socket_ino = 0;
};

// Takes `path` for this daemon: the directory and every one above it are
// checked, the path must be free or hold a stale socket (reclaimed), then
// PATH.lock is held. `make_directory`: the socket's directory is the
// daemon's own to make (mode 0700). False, with the reason in *error and
// nothing left behind, when the path cannot be taken.
bool claim_socket_path(const std::string& path, bool make_directory, owned_path* owned, std::string* error);

// Binds the claimed path (mode 0600 from the start) and listens: the
// non-blocking listening socket, or -1 with the reason in *error.
int listen_on(owned_path* owned, std::string* error);

// Removes the socket and the lock file if they are still the files this
// daemon made (another daemon may have taken the path since), and lets the
// lock go.
void release_socket_path(owned_path* owned);

}  // namespace snmpd_simd
