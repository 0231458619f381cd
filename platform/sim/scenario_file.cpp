/*
 * Reads a whole file into a string through a descriptor from open_input_file, closing it on each
 * way out and handing every failure back as a short reason.
 */
#include "scenario_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "safe_file.hpp"

namespace sim_core {

std::optional<std::string> read_scenario_file(const char* path, std::string* error) {
    const auto refuse = [error](const std::string& why) -> std::optional<std::string> {
        if (error != nullptr) *error = why;
        return std::nullopt;
    };
    snmpd::host::file_refusal why{};
    const int fd = snmpd::host::open_input_file(path, &why);
    if (fd < 0) return refuse(why.reason);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close may overwrite errno before the message is built.
        const int e = errno;
        ::close(fd);
        return refuse(std::error_code(e, std::generic_category()).message());
    }
    // Refuses by the reported size before anything is read; the loop checks again, since the file
    // can grow after fstat.
    if (static_cast<std::uint64_t>(st.st_size) > MAX_SCENARIO_BYTES) {
        ::close(fd);
        return refuse("larger than " + std::to_string(MAX_SCENARIO_BYTES) + " bytes");
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return refuse(std::error_code(e, std::generic_category()).message());
        }
        if (n == 0) break;
        // Tested before appending, so text never exceeds the bound; a file of exactly
        // MAX_SCENARIO_BYTES passes.
        if (text.size() + static_cast<std::size_t>(n) > MAX_SCENARIO_BYTES) {
            ::close(fd);
            return refuse("larger than " + std::to_string(MAX_SCENARIO_BYTES) + " bytes");
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace sim_core
