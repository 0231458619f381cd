#include "socket_path.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "byte_order.hpp"
#include "wire.hpp"

namespace snmpd_simd {
namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A daemon killed a moment ago still holds its lock, and its listening
// socket still takes connections, until the kernel has closed its files:
// both are waited for this long before the path counts as another's.
constexpr auto DYING_HOLDER_WAIT = 2s;
constexpr auto RETRY_PAUSE = 10ms;
// A daemon that holds the lock answers a message at once.
constexpr int LIVE_DAEMON_ANSWER_MS = 100;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

bool owner_trusted(uid_t uid) { return uid == ::geteuid() || uid == 0; }

bool refuse(std::string* error, const std::string& dir, const std::string& prefix, const std::string& why) {
    *error = "refusing ";
    *error += dir;
    *error += ": ";
    *error += prefix;
    *error += why;
    return false;
}

// Every directory from / down to `dir` (absolute) must be owned by this
// user or root and closed to others' writes, so that nobody else can
// rename a directory on the way and put another socket directory in its
// place. A sticky directory (/tmp) may be open to all: there nobody can
// rename or remove what another user owns. A symbolic link on the way
// must be owned by this user or root; where it leads is checked by the
// caller on the resolved path.
bool check_chain(const std::string& dir, std::string* error) {
    std::vector<std::string> prefixes{"/"};
    for (std::size_t i = 1; i <= dir.size(); ++i) {
        if ((i == dir.size() || dir[i] == '/') && dir[i - 1] != '/') prefixes.push_back(dir.substr(0, i));
    }
    for (const std::string& prefix : prefixes) {
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0) {
            *error = errno_text("cannot use directory " + prefix);
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            if (!owner_trusted(st.st_uid))
                return refuse(error, dir, prefix, " is a link of uid " + std::to_string(st.st_uid));
            continue;
        }
        if (!S_ISDIR(st.st_mode)) return refuse(error, dir, prefix, " is not a directory");
        if (!owner_trusted(st.st_uid))
            return refuse(
                error, dir, prefix,
                " on the way belongs to uid " + std::to_string(st.st_uid) + ", neither this user nor root");
        if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)
            return refuse(error, dir, prefix, " on the way is writable by others and not sticky");
    }
    return true;
}

std::string absolute(const std::string& dir) {
    if (!dir.empty() && dir[0] == '/') return dir;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return dir;
    return std::string(cwd) + "/" + dir;
}

// The directories above `dir`, as written and as resolved.
bool check_ancestors(const std::string& dir, std::string* error) {
    const std::string written = absolute(dir);
    const std::size_t cut = written.rfind('/');
    const std::string parent = cut == 0 ? "/" : written.substr(0, cut);
    if (!check_chain(parent, error)) return false;
    char resolved[PATH_MAX];
    if (::realpath(parent.c_str(), resolved) == nullptr) {
        *error = errno_text("cannot resolve " + parent);
        return false;
    }
    return check_chain(resolved, error);
}

// The socket's own directory: the user's own and writable by nobody else
// (a sticky one too: others could still make files in it, the lock among
// them), not a link.
bool check_socket_directory(const std::string& dir, bool make, std::string* error) {
    if (!check_ancestors(dir, error)) return false;
    if (make && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = errno_text("cannot create " + dir);
        return false;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        *error = errno_text("cannot use directory " + dir);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        *error = "refusing " + dir +
                 ": the socket's directory must be a directory of the user's own, writable by nobody else";
        return false;
    }
    return true;
}

sockaddr_un address_of(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

enum class probed : std::uint8_t { nothing, stale, live, unusable };

// What is at the path, by a connect: nothing, a socket nobody listens on
// (stale), one that takes a connection (or would, but for its full
// backlog, or is of another type: live), or something else.
probed probe(const std::string& path, int* error) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errno;
        return probed::unusable;
    }
    const sockaddr_un addr = address_of(path);
    const int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    *error = r == 0 ? 0 : errno;
    ::close(fd);
    if (r == 0) return probed::live;
    switch (*error) {
        case ENOENT: return probed::nothing;
        case ECONNREFUSED: return probed::stale;
        case EAGAIN:
        case EINPROGRESS:
        case EPROTOTYPE: return probed::live;
        default: return probed::unusable;
    }
}

// Whether a daemon on the path answers: a header too short to be a
// request gets an error reply from any snmpd-simd, and changes nothing.
bool daemon_answers(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_un addr = address_of(path);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        unsigned char ping[8];
        snmpd::frame::store_be32(ping, mts_wire::MAGIC);
        snmpd::frame::store_be32(ping + 4, mts_wire::VERSION);
        if (::send(fd, ping, sizeof ping, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof ping)) {
            pollfd p{fd, POLLIN, 0};
            unsigned char answer[mts_wire::HEADER_SIZE];
            answered =
                ::poll(&p, 1, LIVE_DAEMON_ANSWER_MS) > 0 && ::recv(fd, answer, sizeof answer, MSG_DONTWAIT) > 0;
        }
    }
    ::close(fd);
    return answered;
}

// Opens PATH.lock: made afresh (0600) or the user's own regular file, never
// through a link.
bool open_lock(owned_path* owned, std::string* error) {
    int fd = ::open(owned->lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) fd = ::open(owned->lock_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = errno_text("cannot open " + owned->lock_path);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        *error = "refusing " + owned->lock_path + ": not a regular file of the user's own";
        ::close(fd);
        return false;
    }
    owned->lock_fd = fd;
    owned->lock_dev = st.st_dev;
    owned->lock_ino = st.st_ino;
    return true;
}

bool same_file(const std::string& path, dev_t dev, ino_t ino) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// Lets the held lock go. Its file is removed first, while still held, and
// only if it is still the file at the path: whoever holds the lock owns
// the name, and a file put there since is another daemon's.
void drop_lock(owned_path* owned) {
    if (owned->lock_fd < 0) return;
    if (same_file(owned->lock_path, owned->lock_dev, owned->lock_ino)) ::unlink(owned->lock_path.c_str());
    ::close(owned->lock_fd);
    owned->lock_fd = -1;
}

// Holds PATH.lock. A holder that answers on the path is a live daemon, and
// the path stays its own; one that does not is waited for a little (a
// daemon killed a moment ago lets go once its files are closed).
bool take_lock(owned_path* owned, std::string* error) {
    const auto give_up = clock_type::now() + DYING_HOLDER_WAIT;
    for (int reopened = 0; reopened < 8;) {
        if (!open_lock(owned, error)) return false;
        while (::flock(owned->lock_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                *error = errno_text("cannot lock " + owned->lock_path);
                drop_lock(owned);
                return false;
            }
            if (daemon_answers(owned->path)) {
                *error = "another snmpd-simd is running on this socket; not displacing it";
                ::close(owned->lock_fd);  // its lock file, not ours to remove
                owned->lock_fd = -1;
                return false;
            }
            if (clock_type::now() >= give_up) {
                *error = owned->lock_path + " is held by a process that does not answer on " + owned->path +
                         "; not displacing it";
                ::close(owned->lock_fd);
                owned->lock_fd = -1;
                return false;
            }
            std::this_thread::sleep_for(RETRY_PAUSE);
        }
        // A daemon that was exiting may have removed the file after this
        // one opened it: the lock only counts on the file still at the path.
        if (same_file(owned->lock_path, owned->lock_dev, owned->lock_ino)) return true;
        ::close(owned->lock_fd);
        owned->lock_fd = -1;
        ++reopened;
    }
    *error = "cannot take " + owned->lock_path;
    return false;
}

// With the lock held: a socket at the path is a dead daemon's and is
// reclaimed, unless something still takes connections on it (a program
// that is not snmpd-simd, or a daemon whose lock file was removed under
// it), which is never displaced.
bool clear_path(owned_path* owned, std::string* error) {
    const auto give_up = clock_type::now() + DYING_HOLDER_WAIT;
    for (;;) {
        struct stat st {};
        if (::lstat(owned->path.c_str(), &st) != 0) return true;
        if (!S_ISSOCK(st.st_mode)) {
            *error = owned->path + " exists and is not a socket; not touching it";
            return false;
        }
        int why = 0;
        switch (probe(owned->path, &why)) {
            case probed::nothing: return true;
            case probed::stale:
                if (::unlink(owned->path.c_str()) != 0 && errno != ENOENT) {
                    *error = errno_text("cannot remove the stale socket " + owned->path);
                    return false;
                }
                return true;
            case probed::live:
                if (daemon_answers(owned->path)) {
                    *error =
                        "another snmpd-simd is running on this socket (its lock file was removed); "
                        "not displacing it";
                    return false;
                }
                if (clock_type::now() >= give_up) {
                    *error = "a live socket is at " + owned->path +
                             " (another program's, or a daemon's whose lock file was removed); not displacing it";
                    return false;
                }
                std::this_thread::sleep_for(RETRY_PAUSE);
                break;
            case probed::unusable:
                *error = "cannot tell whether the socket at " + owned->path + " is in use: " + std::strerror(why);
                return false;
        }
    }
}

}  // namespace

bool claim_socket_path(const std::string& path, bool make_directory, owned_path* owned, std::string* error) {
    *owned = owned_path{};
    owned->path = path;
    owned->lock_path = path + ".lock";
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        *error = "socket path too long: " + path;
        return false;
    }
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    if (!check_socket_directory(dir, make_directory, error)) return false;
    // Before anything is made at the path: what is there already.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
        *error = path + " exists and is not a socket; not touching it";
        return false;
    }
    if (!take_lock(owned, error)) return false;
    // Held, the lock is ours: from here a refusal removes it again.
    if (!clear_path(owned, error)) {
        drop_lock(owned);
        return false;
    }
    return true;
}

int listen_on(owned_path* owned, std::string* error) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errno_text("cannot make the socket");
        return -1;
    }
    const sockaddr_un addr = address_of(owned->path);
    // Mode 0600 from the start: no moment in which another user could connect.
    const mode_t old_mask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::umask(old_mask);
    struct stat st {};
    if (bound != 0 || ::listen(fd, 128) != 0 || ::lstat(owned->path.c_str(), &st) != 0) {
        *error = errno_text("cannot listen on " + owned->path);
        ::close(fd);
        return -1;
    }
    owned->bound = true;
    owned->socket_dev = st.st_dev;
    owned->socket_ino = st.st_ino;
    return fd;
}

void release_socket_path(owned_path* owned) {
    if (owned->bound && same_file(owned->path, owned->socket_dev, owned->socket_ino))
        ::unlink(owned->path.c_str());
    owned->bound = false;
    drop_lock(owned);
}

}  // namespace snmpd_simd
