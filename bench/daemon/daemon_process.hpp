// One snmpd-simd for a benchmark: started on a socket in a fresh /tmp
// folder, its listening line awaited, its memory read from /proc, ended by
// its pid. The benchmarks of this folder share it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace snmpd_bench {

class daemon_process {
public:
    daemon_process() = default;
    daemon_process(const daemon_process&) = delete;
    daemon_process& operator=(const daemon_process&) = delete;
    ~daemon_process() { stop(); }

    // Starts SNMPD_SIMD_PATH with `extra` after --socket; its standard error
    // goes to /dev/null when `quiet`. Exits the benchmark if it cannot start.
    void start(const std::vector<std::string>& extra, bool quiet = false) {
        char tmpl[] = "/tmp/snmpd-bench-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) std::exit(1);
        dir = tmpl;
        path = dir + "/sock";
        int fds[2];
        if (::pipe(fds) != 0) std::exit(1);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        if (quiet) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{SNMPD_SIMD_PATH, "--socket", path};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        std::transform(args.begin(), args.end(), std::back_inserter(argv),
                       [](std::string& a) { return a.data(); });
        argv.push_back(nullptr);
        if (::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) std::exit(1);
        posix_spawn_file_actions_destroy(&fa);
        (void)::close(fds[1]);
        char line[512];
        const ssize_t n = ::read(fds[0], line, sizeof line - 1);  // the "listening on" line
        (void)::close(fds[0]);
        if (n <= 0) {
            (void)std::fprintf(stderr, "snmpd-simd did not start\n");
            std::exit(1);
        }
    }

    void stop() {
        if (pid > 0) {
            (void)::kill(pid, SIGTERM);
            (void)::waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (!dir.empty()) {
            (void)::unlink((path + ".lock").c_str());
            (void)::rmdir(dir.c_str());
            dir.clear();
        }
    }

    // A figure of /proc/PID/status in KiB ("VmRSS:", "VmHWM:"), or -1.
    [[nodiscard]] long status_kib(const char* key) const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
        return -1;
    }

    pid_t pid = -1;
    std::string dir, path;
};

}  // namespace snmpd_bench
