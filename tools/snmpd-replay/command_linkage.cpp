// The dynamic loader's view of a command: its program's interpreter from
// the ELF program headers, then that interpreter's list of what it loads.
#include "command_linkage.hpp"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "safe_file.hpp"

namespace snmpd_replay {
namespace {

// Bounds on asking the loader: its list is a few lines a library.
constexpr std::size_t MAX_LIST_BYTES = 1u << 20;
constexpr std::chrono::seconds LIST_TIME_LIMIT{10};
constexpr std::size_t MAX_INTERPRETER = 4096;

std::optional<std::string> resolve(const char* program) {
    if (program == nullptr || *program == '\0') return std::nullopt;
    if (std::strchr(program, '/') != nullptr) return std::string(program);
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end > at ? dirs.substr(at, end - at) : ".";
        const std::string candidate = dir + "/" + program;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return std::nullopt;
}

bool read_at(int fd, off_t at, void* out, std::size_t size) {
    const ssize_t got = pread(fd, out, size, at);
    return got >= 0 && static_cast<std::size_t>(got) == size;
}

// The interpreter an ELF program of this machine's class, byte order and
// architecture names; nullopt for anything else.
std::optional<std::string> interpreter_of(const char* path) {
    const int fd = snmpd::host::open_input_file(path, nullptr);
    if (fd < 0) return std::nullopt;
    // Set in the loop below, which cppcheck does not follow through ElfW.
    // cppcheck-suppress unusedVariable
    std::optional<std::string> found;
    ElfW(Ehdr) header{};
    const bool ours =
        read_at(fd, 0, &header, sizeof header) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) &&
        header.e_ident[EI_DATA] == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB) &&
        header.e_phentsize == sizeof(ElfW(Phdr));
    for (unsigned i = 0; ours && !found && i < header.e_phnum; ++i) {
        ElfW(Phdr) ph{};
        if (!read_at(fd, static_cast<off_t>(header.e_phoff + i * sizeof ph), &ph, sizeof ph)) break;
        if (ph.p_type != PT_INTERP) continue;
        if (ph.p_filesz == 0 || ph.p_filesz > MAX_INTERPRETER) break;
        std::string text(ph.p_filesz, '\0');
        if (!read_at(fd, static_cast<off_t>(ph.p_offset), text.data(), text.size())) break;
        text.resize(std::strlen(text.c_str()));
        found = text;
    }
    // The machine must be ours too: compared as the loader's own name below.
    close(fd);
    return found;
}

// What `loader --list program` prints, or nullopt when it fails.
std::optional<std::string> loader_list(const std::string& loader, const std::string& program) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child < 0) {
        close(out[0]);
        close(out[1]);
        return std::nullopt;
    }
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDERR_FILENO);
        }
        dup2(out[1], STDOUT_FILENO);
        execl(loader.c_str(), loader.c_str(), "--list", program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    bool complete = false;
    const auto deadline = std::chrono::steady_clock::now() + LIST_TIME_LIMIT;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || text.size() > MAX_LIST_BYTES) break;
        pollfd p{out[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char chunk[4096];
        const ssize_t got = read(out[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            complete = got == 0;
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close(out[0]);
    if (!complete) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

bool lists(const std::string& text, const char* library) { return text.find(library) != std::string::npos; }

// Where the list says `library` is loaded from ("\tNAME => PATH (0x...)"),
// or empty.
std::string loaded_from(const std::string& text, const char* library) {
    const std::size_t at = text.find(library);
    if (at == std::string::npos) return {};
    const std::size_t line_end = std::min(text.find('\n', at), text.size());
    const std::size_t arrow = text.find(" => ", at);
    if (arrow == std::string::npos || arrow > line_end) return {};
    const std::size_t from = arrow + 4;
    const std::size_t to = text.rfind(" (", line_end);
    if (to == std::string::npos || to <= from) return {};
    return text.substr(from, to - from);
}

}  // namespace

command_linkage linkage_of(const char* program, const char* stand_in_file) {
    command_linkage out;
    const auto path = resolve(program);
    if (!path) return out;
    const auto interpreter = interpreter_of(path->c_str());
    // Only a program for this machine's own loader: another one (an
    // emulator's target, a foreign machine) is not ours to ask.
    static const auto own = interpreter_of("/proc/self/exe");
    if (!interpreter || !own || *interpreter != *own) return out;
    const auto text = loader_list(*own, *path);
    if (!text) return out;
    if (lists(*text, "libmts_standin.so")) {
        out.kind = linkage::stand_in;
    } else if (lists(*text, "libmts_socket.so")) {
        out.kind = linkage::socket_transport;
        out.transport = loaded_from(*text, "libmts_socket.so");
        const std::size_t slash = out.transport.rfind('/');
        if (slash != std::string::npos) {
            const std::string beside = out.transport.substr(0, slash + 1) + stand_in_file;
            if (access(beside.c_str(), R_OK) == 0) out.stand_in = beside;
        }
    } else if (lists(*text, "libsnmpd_client.so")) {
        out.kind = linkage::other_transport;
    }
    return out;
}

}  // namespace snmpd_replay
