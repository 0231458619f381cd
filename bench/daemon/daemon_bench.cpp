// Figures of the daemon process (scripts/bench.sh --daemon): a benchmark,
// not a test.
//
//  latency  p50 and p99 of each synchronous call through library, socket
//           transport and snmpd-simd, beside the floor: raw SOCK_SEQPACKET
//           round trips between the same two processes of the same bytes
//           (the wire's header and payload each way), as many as the
//           call's exchanges make, with no library and no decoding. Every
//           call and every floor has the same surroundings (latency()).
//           Once with both processes on one CPU (the software's own cost:
//           the ratios of register, deregister and lock to their floor are
//           summed up in one line, goal at most 1.25 each), once unpinned.
//  load     P feature processes, each making a fixed count of mixed calls,
//           every reply checked for its token and content; requests per
//           second, and the daemon's resident memory before and after.
//  scaling  the load's throughput from 1 to 64 processes.
//
//   snmpd_daemon_bench [--brief] [--pinned] [--daemon-arg ARG]...
//       --brief: small counts, for CI; --pinned: the pinned latency alone;
//       --daemon-arg: passed to every daemon
//       (--daemon-arg --limit --daemon-arg max_call_history=0: no history)
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "daemon_process.hpp"
#include "mts_socket.h"
#include "mts_transport.h"
#include "snmpd_client.h"
#include "wire.hpp"


namespace {

using clock_type = std::chrono::steady_clock;

// Arguments for every snmpd-simd the benchmark starts (--daemon-arg ARG),
// e.g. --limit max_call_history=0 to measure without the call history.
std::vector<std::string> daemon_args;

double micros(clock_type::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

using daemon_proc = snmpd_bench::daemon_process;

// The daemon's control program, for settings before a run.
void simctl(const std::string& path, std::vector<std::string> args) {
    std::string ctl = SNMPD_SIMCTL_PATH;
    std::string socket_flag = "--socket";
    std::string socket_path = path;
    std::vector<char*> argv{ctl.data(), socket_flag.data(), socket_path.data()};
    std::transform(args.begin(), args.end(), std::back_inserter(argv), [](std::string& a) { return a.data(); });
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) ::waitpid(pid, nullptr, 0);
    posix_spawn_file_actions_destroy(&fa);
}

void pin_to(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<std::size_t>(cpu), &set);
    sched_setaffinity(0, sizeof set, &set);
}

void unpin() {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (std::size_t c = 0; c < CPU_SETSIZE; ++c) CPU_SET(c, &set);
    sched_setaffinity(0, sizeof set, &set);
}

struct percentiles {
    double p50 = 0, p99 = 0;
};

percentiles of(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {};
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// ---- The floor: a raw echo peer over SOCK_SEQPACKET --------------------------
//
// The peer answers each datagram with one of the length the datagram's
// first word asks for: no header, no decoding, no state.

struct floor_peer {
    int fd = -1;
    pid_t pid = -1;
    void start() {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) std::exit(1);
        pid = ::fork();
        if (pid == 0) {
            ::close(sv[0]);
            std::vector<unsigned char> in(65536);
            std::vector<unsigned char> out(65536, 0x5A);
            for (;;) {
                const ssize_t n = ::recv(sv[1], in.data(), in.size(), 0);
                if (n <= 0) ::_exit(0);
                std::uint32_t want = 4;
                if (n >= 4) std::memcpy(&want, in.data(), 4);
                want = std::min<std::uint32_t>(std::max<std::uint32_t>(want, 1), 65536);
                if (::send(sv[1], out.data(), want, 0) < 0) ::_exit(0);
            }
        }
        ::close(sv[1]);
        fd = sv[0];
    }
    // One round trip of the same bytes as the daemon's datagrams: the
    // wire's header and `request` payload bytes out, the header and
    // `reply` payload bytes back.
    void round_trip(std::vector<unsigned char>& buf, std::uint32_t request, std::uint32_t reply) const {
        const auto back = static_cast<std::uint32_t>(reply + mts_wire::HEADER_SIZE);
        std::memcpy(buf.data(), &back, 4);
        ::send(fd, buf.data(), request + mts_wire::HEADER_SIZE, 0);
        ::recv(fd, buf.data(), buf.size(), 0);
    }
    void stop() {
        if (fd >= 0) ::close(fd);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        fd = -1;
        pid = -1;
    }
};

// ---- The calls measured ---------------------------------------------------------

struct exchange {
    std::uint32_t request, reply;  // payload bytes each way (0: the header alone, a status)
};

struct measured_call {
    const char* name;
    std::vector<exchange> exchanges;  // of the floor
    std::function<std::int32_t(mts_handle, int)> call;
    std::int32_t expected;
    std::function<void(mts_handle)> after = [](mts_handle) {};  // not measured
};

std::vector<measured_call> calls() {
    static snmp_sys_info info{};
    info.info_type = 1;
    static const snmpd_lock_owner owner{{7, 7}};
    return {
        {"snmp_register_feature",
         {{260, 0}, {0, 0}},
         [](mts_handle h, int) { return snmp_register_feature(h, "bench-feature"); },
         0,
         [](mts_handle h) { snmp_force_deregister_feature(h, "bench-feature"); }},
        {"snmp_deregister_feature",
         {{260, 0}},
         [](mts_handle h, int) { return snmp_deregister_feature(h, "never-registered"); },
         0x5D000002},
        // Each map and MIB is removed again, unmeasured: the daemon's state
        // is bounded (max_sap_maps, max_mibs).
        {"snmp_register_proto_instance_sap_map",
         {{848, 0}},
         [](mts_handle h, int) { return snmp_register_proto_instance_sap_map(h, "bench", "tag", 5); },
         0,
         [](mts_handle h) { snmp_deregister_proto_instance_sap_map(h, "bench", "tag"); }},
        {"snmp_load_asap_mib",
         {{848, 0}},
         [](mts_handle h, int) { return snmp_load_asap_mib(h, "m"); },
         0,
         [](mts_handle h) { snmp_unload_asap_mib(h, "m"); }},
        {"snmp_get_trap_status",
         {{848, 848}},
         [](mts_handle h, int) {
             std::uint32_t s = 0;
             return snmp_get_trap_status(h, "bench", "trap", &s);
         },
         0},
        {"snmp_set_sys_info",
         {{1032, 0}},
         [](mts_handle h, int) {
             snmp_sys_info copy = info;
             return snmp_set_sys_info(h, &copy);
         },
         0},
        {"snmp_get_sys_info",
         {{1032, 1032}},
         [](mts_handle h, int) {
             snmp_sys_info copy{};
             copy.info_type = htonl(1);  // the read sends the record as it stands
             return snmp_get_sys_info(h, &copy);
         },
         0},
        {"snmp_update_user_passwd",
         {{4832, 0}},
         [](mts_handle h, int) { return snmp_update_user_passwd(h, "operator", "ABCDEFGH", "01234567"); },
         0},
        {"snmp_if_common_role_user_not_assigned",
         {{17, 0}},
         [](mts_handle h, int) { return snmp_if_common_role_user_not_assigned("operator", h); },
         0},
        {"snmpd_conf_lock",
         {{12, 0}},
         [](mts_handle h, int) { return snmpd_conf_lock(h, &owner); },
         0,
         [](mts_handle h) { snmpd_conf_unlock(h, &owner); }},
        {"snmpd_conf_unlock",
         {{12, 0}},
         [](mts_handle h, int) { return snmpd_conf_unlock(h, &owner); },
         0x5D000005},
        {"snmp_get_counter_cache_params",
         {{4, 16}},
         [](mts_handle h, int) {
             snmp_counter_cache_params p{};
             return snmp_get_counter_cache_params(h, &p);
         },
         0},
    };
}

void latency(int iterations, bool pinned) {
    const int cpu = sysconf(_SC_NPROCESSORS_ONLN) > 1 ? static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) - 1 : 0;
    if (pinned) pin_to(cpu);  // inherited by the daemon and the floor's peer
    daemon_proc d;
    d.start(daemon_args);
    simctl(d.path, {"set", "trap", "bench", "trap", "3"});
    const mts_handle h = mts_socket_open(d.path.c_str());
    {
        snmp_sys_info copy{};
        copy.info_type = 1;
        snmp_set_sys_info(h, &copy);
    }
    floor_peer peer;
    peer.start();
    std::vector<unsigned char> buf(65536, 0);

    std::printf("\n%s: %d calls each, p50 / p99 in µs\n",
                pinned ? "pinned (both processes on one CPU)" : "unpinned", iterations);
    std::printf("| call | p50 | p99 | floor p50 | floor p99 | p50 / floor |\n|---|---:|---:|---:|---:|---:|\n");
    std::string summary;
    for (const measured_call& c : calls()) {
        std::vector<double> t;
        std::vector<double> f;
        std::vector<double> each;  // each call over the floor measured beside it
        t.reserve(static_cast<std::size_t>(iterations));
        f.reserve(static_cast<std::size_t>(iterations));
        each.reserve(static_cast<std::size_t>(iterations));
        int wrong = 0;
        for (int i = 0; i < iterations; ++i) {
            // The unlock is measured on a lock that is free (0x5D000005), the
            // lock on one it takes and then gives back unmeasured; the
            // registration likewise.
            //
            // Each measured exchange follows at once an unmeasured one of
            // the header alone with the same peer (a heart-beat before the
            // call, a round trip before the floor), so that every call and
            // every floor starts alike. On one CPU a peer that has just
            // answered finishes its turn (the daemon's way back to
            // epoll_wait) in whatever runs next, and one not talked to since
            // another process ran starts asleep: without this, a call after
            // its own undoing (registration, lock) found the daemon warm,
            // one after the floor (deregistration) asleep, and each floor
            // took the rest of the call's turn.
            (void)sysmgr_heartbeat(0);
            const auto start = clock_type::now();
            const std::int32_t r = c.call(h, i);
            t.push_back(micros(clock_type::now() - start));
            if (r != c.expected) ++wrong;
            peer.round_trip(buf, 0, 0);
            const auto fstart = clock_type::now();
            for (const exchange& e : c.exchanges) peer.round_trip(buf, e.request, e.reply);
            f.push_back(micros(clock_type::now() - fstart));
            each.push_back(t.back() / f.back());
            c.after(h);  // what undoes the call, after both
        }
        const percentiles p = of(t);
        const percentiles q = of(f);
        std::printf("| `%s` | %.1f | %.1f | %.1f | %.1f | %.2f |%s\n", c.name, p.p50, p.p99, q.p50, q.p99,
                    p.p50 / q.p50, wrong != 0 ? " (unexpected results!)" : "");
        for (const char* goal : {"snmp_register_feature", "snmp_deregister_feature", "snmpd_conf_lock"}) {
            if (std::strcmp(c.name, goal) != 0) continue;
            char part[96];
            // The median of the pairs: a call and its floor a moment apart
            // share the machine's load, which two medians of a shared
            // machine's run need not.
            (void)std::snprintf(part, sizeof part, "%s%s %.2f", summary.empty() ? "" : ", ", c.name,
                                of(each).p50);
            summary += part;
        }
    }
    if (pinned)
        std::printf("\neach call over its floor, median of the pairs, pinned: %s (goal: at most 1.25 each)\n",
                    summary.c_str());
    peer.stop();
    mts_socket_close(h);
    d.stop();
    unpin();
}

// ---- Load -----------------------------------------------------------------------

// One feature process's mixed calls; every reply checked. Returns the
// count of wrong replies (exit code, capped).
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one check per call of the mix, in a row
int feature_process(const std::string& path, int index, int rounds) {
    const mts_handle h = mts_socket_open(path.c_str());
    const std::string trap = "p" + std::to_string(index);
    const snmpd_lock_owner owner{{static_cast<std::uint32_t>(index), 1}};
    int wrong = 0;
    for (int k = 0; k < rounds; ++k) {
        // The registration of a round of five and the asynchronous
        // deregistration of the same name: the daemon's feature names are
        // bounded (max_features), so a process holds at most one.
        const std::string name = trap + "-" + std::to_string(k - k % 5);
        switch (k % 5) {
            case 0:
                if (snmp_register_feature(h, name.c_str()) != 0) ++wrong;
                break;
            case 1: {
                std::uint32_t s = 0;
                if (snmp_get_trap_status(h, "load", trap.c_str(), &s) != 0 ||
                    s != static_cast<std::uint32_t>(1000 + index))
                    ++wrong;
                break;
            }
            case 2: {
                std::uint32_t token = 0;
                if (snmp_deregister_feature_async(h, name.c_str(), &token) != 0) {
                    ++wrong;
                    break;
                }
                mts_recv_opts opts{{1, 0, 5, token, 0, 0, 0, 0, 0, 0}};
                mts_msg reply;
                if (mts_recv(h, &reply, &opts) != 0) {
                    ++wrong;
                    break;
                }
                std::uint32_t status = 1;
                if (mts_rr_token_get(&reply) != token ||
                    snmp_register_feature_async_parse_reply(&reply, &status) != 0 || status != 0)
                    ++wrong;
                mts_drop(h, &reply);
                break;
            }
            case 3: {
                snmp_counter_cache_params p{};
                if (snmp_get_counter_cache_params(h, &p) != 0 || p.value[0] != 60 || p.value[3] != 5) ++wrong;
                break;
            }
            default: {
                const std::int32_t r = snmpd_conf_lock(h, &owner);
                if (r == 0) {
                    if (snmpd_conf_unlock(h, &owner) != 0) ++wrong;
                } else if (r != 0x5D000003) {
                    ++wrong;
                }
                break;
            }
        }
    }
    mts_socket_close(h);
    return std::min(wrong, 100);
}

// Transport requests one process makes in `rounds` mixed calls: register
// (request + heart-beat), trap status, asynchronous deregistration, query,
// lock (+ unlock when taken: counted as taken).
double requests_of(int rounds) {
    const double per_five = 2 + 1 + 1 + 1 + 2;
    return rounds / 5.0 * per_five;
}

struct load_result {
    double seconds = 0;
    double requests_per_second = 0;
    int wrong = 0;
    long rss_before = 0;
    std::vector<long> rss_after;  // after each pass
};

// `passes` runs of P processes against one daemon, a reset between two:
// the second pass holds what the first held, so its resident memory shows
// whether anything stayed behind. Time and throughput are the first pass's.
load_result load(int processes, int rounds, int passes = 1) {
    daemon_proc d;
    d.start(daemon_args);
    load_result r;
    r.rss_before = d.status_kib("VmRSS:");
    for (int pass = 0; pass < passes; ++pass) {
        if (pass > 0) simctl(d.path, {"reset"});
        for (int i = 0; i < processes; ++i)
            simctl(d.path, {"set", "trap", "load", "p" + std::to_string(i), std::to_string(1000 + i)});
        (void)std::fflush(stdout);
        const auto start = clock_type::now();
        std::vector<pid_t> children;
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) ::_exit(feature_process(d.path, i, rounds));
            children.push_back(pid);
        }
        for (const pid_t pid : children) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            r.wrong += WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
        }
        if (pass == 0) {
            r.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
            r.requests_per_second = requests_of(rounds) * processes / r.seconds;
        }
        r.rss_after.push_back(d.status_kib("VmRSS:"));
    }
    d.stop();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    bool brief = false;
    bool pinned_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--brief") == 0) {
            brief = true;
        } else if (std::strcmp(argv[i], "--pinned") == 0) {
            pinned_only = true;
        } else if (std::strcmp(argv[i], "--daemon-arg") == 0 && i + 1 < argc) {
            daemon_args.emplace_back(argv[++i]);
        } else {
            (void)std::fprintf(stderr, "usage: snmpd_daemon_bench [--brief] [--pinned] [--daemon-arg ARG]...\n");
            return 2;
        }
    }
    const int iterations = brief ? 50 : 20000;
    std::printf("snmpd-simd figures%s (%ld CPUs)\n", brief ? " (brief run: small counts)" : "",
                sysconf(_SC_NPROCESSORS_ONLN));
    latency(iterations, true);
    if (pinned_only) return 0;
    latency(iterations, false);

    const int processes = brief ? 8 : 64;
    const int rounds = brief ? 50 : 2000;
    const load_result l = load(processes, rounds, 3);
    std::printf(
        "\nload: %d processes x %d mixed calls: %.2f s, %.0f requests/s, %d wrong replies (all three "
        "passes)\ndaemon RSS: %ld KiB before, %ld KiB after the run; after a reset and the same run "
        "again: %ld KiB, and once more: %ld KiB\n",
        processes, rounds, l.seconds, l.requests_per_second, l.wrong, l.rss_before, l.rss_after[0],
        l.rss_after[1], l.rss_after[2]);

    std::printf("\nscaling (%d mixed calls per process)\n| processes | requests/s | wrong |\n|---:|---:|---:|\n",
                brief ? 50 : 1000);
    for (const int p : brief ? std::vector<int>{1, 4} : std::vector<int>{1, 2, 4, 8, 16, 32, 64}) {
        const load_result s = load(p, brief ? 50 : 1000);
        std::printf("| %d | %.0f | %d |\n", p, s.requests_per_second, s.wrong);
    }
    return l.wrong == 0 ? 0 : 1;
}
