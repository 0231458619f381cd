// The report's cost for a large capture: a capture of N requests (default
// 100,000: synchronous registrations, heart-beats, asynchronous requests
// and queries with the receives of their answers, on four threads) is
// written to a fresh temporary folder, `snmpd-replay report` is run on it
// once, and its wall time, CPU time and peak resident memory (wait4's
// rusage) are printed with the sizes of the capture and of the page.
//
//   snmpd_report_bench SNMPD_REPLAY [REQUESTS]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture_builder.hpp"
#include "constants.hpp"

namespace {

using namespace replay_test;
using namespace snmpd::frame;

constexpr std::uint32_t THREADS = 4;

bytes registration_of(std::uint32_t n) {
    bytes b(260, 0);
    const std::string name = "feature-" + std::to_string(n % 1000);
    std::memcpy(b.data(), name.data(), name.size());
    return b;
}

// One request of each shape in turn, each thread's calls in order.
bytes capture_of(std::uint32_t requests) {
    capture_builder c;
    std::uint32_t token = 0;
    for (std::uint32_t i = 0; i < requests; ++i) {
        packet p;
        p.pid = 4000;
        p.tid = 4000 + i % THREADS;
        p.flags = cap::HAS_OPCODE | cap::HAS_KIND | cap::HAS_RESULT | cap::HAS_LENGTH;
        p.opcode = SNMP_OPC_FEATURE_REG;
        p.kind = SNMP_OP_SET;
        p.payload = registration_of(i);
        p.length = static_cast<std::uint32_t>(p.payload.size());
        switch (i % 5) {
            case 0:
            case 1: p.result = i % 50 == 0 ? -1 : 0; break;  // a few refused
            case 2:
                p = packet{};
                p.pid = 4000;
                p.tid = 4000 + i % THREADS;
                p.dir = cap::direction::call;
                p.function = transport_fn::sysmgr_heartbeat;
                p.flags = cap::HAS_RESULT;
                p.payload = be32(0);
                break;
            default:
                p.function = i % 5 == 3 ? transport_fn::cmi_send_request : transport_fn::mts_send;
                p.flags |= cap::HAS_TOKEN;
                p.token = ++token;
                break;
        }
        c.add(p);
        if (p.function == transport_fn::cmi_send_request || p.function == transport_fn::mts_send) {
            if (i % 97 == 0) continue;  // never answered
            packet r;
            r.pid = p.pid;
            r.tid = p.tid;
            r.dir = cap::direction::call;
            r.function = transport_fn::mts_recv;
            r.flags = cap::HAS_RESULT | cap::HAS_TOKEN;
            r.token = p.token;
            c.add(r);
        }
    }
    return c.file();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        (void)std::fputs("usage: snmpd_report_bench SNMPD_REPLAY [REQUESTS]\n", stderr);
        return 2;
    }
    const auto requests = static_cast<std::uint32_t>(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000);
    char folder[] = "/tmp/snmpd-report-bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) return 2;
    const std::string capture = std::string(folder) + "/big.pcap";
    const std::string page = std::string(folder) + "/big.html";
    const bytes file = capture_of(requests);
    std::FILE* f = std::fopen(capture.c_str(), "wb");
    if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0)
        return 2;

    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 1);
        execl(argv[1], argv[1], "report", capture.c_str(), "-o", page.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return 2;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    struct stat st {};
    const bool wrote = stat(page.c_str(), &st) == 0;
    std::printf(
        "report of %u requests (%zu-byte capture): exit %d, wall %.2f s, CPU %.2f s, peak RSS %.1f MiB, page "
        "%.1f "
        "MB\n",
        requests, file.size(), WIFEXITED(status) ? WEXITSTATUS(status) : -1, wall,
        static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
        static_cast<double>(usage.ru_maxrss) / 1024.0, wrote ? static_cast<double>(st.st_size) / 1e6 : 0.0);
    unlink(page.c_str());
    unlink(capture.c_str());
    rmdir(folder);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
