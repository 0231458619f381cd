// mts_socket_open and mts_socket_close in-process: a program written for
// libmts_socket.so runs unchanged on the stand-in (preloaded, or linked
// instead), its endpoint then the simulated daemon, a script or a replay.
// The same arguments give the same results as the socket transport's; the
// path names no socket here and is not used.
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "mts_socket.h"
#include "standin_debug.hpp"
#include "standin_state.hpp"

namespace {

// As the socket transport's table of handles.
constexpr std::size_t MAX_ENDPOINTS = 1024;

}  // namespace

extern "C" {

mts_handle mts_socket_open(const char* path) {
    if (path != nullptr && *path == '\0') return -EINVAL;
    if (path != nullptr && std::strlen(path) >= sizeof(sockaddr_un{}.sun_path)) return -ENAMETOOLONG;
    mts_standin::detail::state& s = mts_standin::detail::the_state();
    std::lock_guard lock(s.mutex);
    if (s.endpoints.size() >= MAX_ENDPOINTS || s.next_endpoint <= 0) return -EMFILE;
    const mts_handle handle = s.next_endpoint++;
    s.endpoints.insert(handle);
    mts_standin::detail::debug_line("mts_socket_open: handle %d is in-process (%s); no socket is used",
                                    static_cast<int>(handle), mts_standin::detail::mode_name(s));
    return handle;
}

int mts_socket_close(mts_handle handle) {
    mts_standin::detail::state& s = mts_standin::detail::the_state();
    std::lock_guard lock(s.mutex);
    return s.endpoints.erase(handle) == 1 ? 0 : -EBADF;
}

}  // extern "C"
