// The host tools' one way of opening their files.
#include "safe_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace snmpd::host {
namespace {

// strerror_r comes in a GNU and an XSI shape; either way the reason ends
// up in `buffer`.
[[maybe_unused]] const char* error_text(int result, const char* buffer) {
    return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char* error_text(const char* result, const char* /*buffer*/) { return result; }

void refuse(file_refusal* why, const char* reason) {
    if (why != nullptr) (void)std::snprintf(why->reason, sizeof why->reason, "%s", reason);
}

void refuse_errno(file_refusal* why, int error, bool output) {
    if (why == nullptr) return;
    if (output && error == ELOOP) {
        refuse(why, "a symbolic link, not followed");
        return;
    }
    if (output && error == ENXIO) {
        // O_NONBLOCK|O_WRONLY on a FIFO that nobody reads (or a device
        // without its hardware): nothing the program could write to.
        refuse(why, "a FIFO or device without a reader, not a regular file");
        return;
    }
    char buffer[96];
    refuse(why, error_text(strerror_r(error, buffer, sizeof buffer), buffer));
}

const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
    if (S_ISDIR(mode)) return "a directory, not a regular file";
    if (S_ISCHR(mode)) return "a character device, not a regular file";
    if (S_ISBLK(mode)) return "a block device, not a regular file";
    if (S_ISSOCK(mode)) return "a socket, not a regular file";
    return "not a regular file";
}

// The descriptor back to blocking (for a regular file this changes
// nothing but what later readers of its flags see).
bool blocking_again(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

int refused(int fd, file_refusal* why, const char* reason) {
    close(fd);
    refuse(why, reason);
    return -1;
}

int refused_errno(int fd, file_refusal* why, bool output) {
    const int error = errno;
    close(fd);
    refuse_errno(why, error, output);
    return -1;
}

// An output file; with `devices` a character device is kept as well.
int open_output(const char* path, output_mode mode, bool devices, file_refusal* why) {
    if (path == nullptr || *path == '\0') {
        refuse(why, "no path");
        return -1;
    }
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (mode == output_mode::append) flags |= O_APPEND;
    const int fd = open(path, flags, 0600);
    if (fd < 0) {
        refuse_errno(why, errno, true);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) return refused_errno(fd, why, true);
    if (devices && S_ISCHR(st.st_mode)) return blocking_again(fd) ? fd : refused_errno(fd, why, true);
    if (!S_ISREG(st.st_mode)) return refused(fd, why, kind_of(st.st_mode));
    if (st.st_uid != geteuid()) {
        char reason[64];
        (void)std::snprintf(reason, sizeof reason, "owned by another user (uid %u)",
                            static_cast<unsigned>(st.st_uid));
        return refused(fd, why, reason);
    }
    if (mode == output_mode::truncate && st.st_size != 0 && ftruncate(fd, 0) != 0)
        return refused_errno(fd, why, true);
    if (!blocking_again(fd)) return refused_errno(fd, why, true);
    return fd;
}

}  // namespace

int open_output_file(const char* path, output_mode mode, file_refusal* why) {
    return open_output(path, mode, false, why);
}

int open_output_file_or_device(const char* path, output_mode mode, file_refusal* why) {
    return open_output(path, mode, true, why);
}

int open_input_file(const char* path, file_refusal* why) {
    if (path == nullptr || *path == '\0') {
        refuse(why, "no path");
        return -1;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        refuse_errno(why, errno, false);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) return refused_errno(fd, why, false);
    if (!S_ISREG(st.st_mode)) return refused(fd, why, kind_of(st.st_mode));
    if (!blocking_again(fd)) return refused_errno(fd, why, false);
    return fd;
}

}  // namespace snmpd::host
