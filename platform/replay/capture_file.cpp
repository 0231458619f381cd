// A capture read from its file. The path is outside input like the bytes:
// only a regular file is read (a FIFO would block the reader, a device
// never end), and no more of it than a capture may hold.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "replay.hpp"
#include "safe_file.hpp"

namespace mts_replay {

bool load_capture(const char* path, capture& out, std::string& error, cut_tail tail) {
    out = capture{};
    snmpd::host::file_refusal why{};
    const int fd = snmpd::host::open_input_file(path, &why);
    if (fd < 0) {
        error = std::string("cannot open ") + path + ": " + why.reason;
        return false;
    }
    bytes content;
    struct stat st {};
    const bool too_large_already =
        fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > MAX_CAPTURE_SIZE;
    bool too_large = too_large_already;
    bool read_error = false;
    unsigned char chunk[65536];
    while (!too_large) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            read_error = true;
            break;
        }
        if (got == 0) break;
        const auto n = static_cast<std::size_t>(got);
        if (content.size() + n > MAX_CAPTURE_SIZE) {
            too_large = true;
            break;
        }
        content.insert(content.end(), chunk, chunk + n);
    }
    close(fd);
    if (too_large) {
        error = std::string(path) + ": larger than a capture may be (64 MiB)";
        return false;
    }
    if (read_error) {
        error = std::string("cannot read ") + path;
        return false;
    }
    if (!read_capture(content.data(), content.size(), out, error, tail)) {
        error = std::string(path) + ": " + error;
        return false;
    }
    return true;
}

}  // namespace mts_replay
