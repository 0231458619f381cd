// The socket transport when the daemon is not there, stalled, slow, or
// killed under running calls: real time-outs, with a time unit of 20 ms
// (set before the transport reads it). Only "not before the time-out" and
// "well before ten time-outs" are asserted about time.
#include <dlfcn.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fd_capture.hpp"
#include "socket_test_common.hpp"

namespace {

// Runs the client calls against a daemon process that is absent, stalled, delayed, killed or
// replaced, and judges them by return code, elapsed time and the state the daemon reports. The
// fixture starts a daemon and opens a handle for each test; faults are then set through simctl or
// the daemon's environment, and simctl reads the outcome back. Two interposed functions count
// attempts before passing them on, which makes retries visible. Time limits are worked out from
// this constant, so it must equal the value put in the environment just below.
constexpr int unit_ms = 20;
// NOLINTNEXTLINE(concurrency-mt-unsafe): set before main, on the one thread
const bool unit_set = [] { return setenv("MTS_SOCKET_TIME_UNIT_MS", "20", 1) == 0; }();

// Interposed over libmts_socket.so's, to count what the library calls (the
// interposed C functions below count here).
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<int> req_resp_calls{0};
std::atomic<int> heartbeat_calls{0};
// When set, the reply buffer's bytes past this size that are not zero are
// counted.
std::atomic<std::size_t> reply_size{0};
std::atomic<std::size_t> slack_not_zero{0};
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

template <class F>
F next_symbol(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int32_t cmi_req_resp(uint32_t opcode, uint32_t op_kind, const void* req, void** resp,
                                uint32_t* req_len, const char* str1, const char* str2, uint32_t sap,
                                mts_handle handle, uint32_t timeout) {
    using fn = int32_t (*)(uint32_t, uint32_t, const void*, void**, uint32_t*, const char*, const char*, uint32_t,
                           mts_handle, uint32_t);
    static const fn real = next_symbol<fn>("cmi_req_resp");
    ++req_resp_calls;
    const int32_t result = real(opcode, op_kind, req, resp, req_len, str1, str2, sap, handle, timeout);
    if (reply_size != 0 && resp != nullptr && *resp != nullptr) {
        const auto* bytes = static_cast<const unsigned char*>(*resp);
        for (std::size_t i = reply_size; i < malloc_usable_size(*resp); ++i)
            slack_not_zero += bytes[i] != 0 ? 1 : 0;
    }
    return result;
}

// Counts the tests' direct calls as well as the library's, so a test that reads the counter makes
// no heart-beat call of its own in between.
extern "C" int32_t sysmgr_heartbeat(int32_t arg) {
    using fn = int32_t (*)(int32_t);
    static const fn real = next_symbol<fn>("sysmgr_heartbeat");
    ++heartbeat_calls;
    return real(arg);
}

namespace snmpd_test {
namespace {

class socket_faults : public socket_test {};

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;


long elapsed_ms(clock_type::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since).count());
}

TEST(socket_no_daemon, calls_fail_as_undelivered) {
    ASSERT_TRUE(unit_set);
    temp_dir dir;
    const mts_handle h = mts_socket_open((dir.path() + "/sock").c_str());
    ASSERT_GT(h, 0);

    req_resp_calls = 0;
    heartbeat_calls = 0;
    std::int32_t result = 0;
    const std::string out = written_to(STDOUT_FILENO, [&] { result = snmp_register_feature(h, "alpha"); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(req_resp_calls.load(), 3);
    EXPECT_EQ(heartbeat_calls.load(), 3);
    EXPECT_EQ(out, "ERROR:snmp_register_feature, feature alpha failed to register");

    std::uint32_t token = 0;
    EXPECT_EQ(snmp_register_feature_async(h, "alpha", &token), SNMP_STATUS_NOT_DELIVERED);
    EXPECT_EQ(snmp_deregister_feature_async(h, "alpha", &token), SNMP_STATUS_NOT_DELIVERED);
    EXPECT_EQ(snmp_register_proto_sap_map_async(h, "alpha", "tag", 7, &token), SNMP_STATUS_NOT_DELIVERED);
    const snmpd_lock_owner owner{{1, 2}};
    EXPECT_EQ(snmpd_conf_lock(h, &owner), SNMP_STATUS_NOT_DELIVERED);
    snmp_counter_cache_params cc{};
    EXPECT_LT(snmp_get_counter_cache_params(h, &cc), 0);
    mts_socket_close(h);
}

TEST_F(socket_faults, a_stalled_daemon_times_a_call_out) {
    knob("stall", "1");
    const auto start = clock_type::now();
    EXPECT_EQ(snmp_load_asap_mib(handle, "slow"), SNMP_STATUS_NO_RESPONSE);  // time-out 20 units
    const long took = elapsed_ms(start);
    // 20 units of 20 ms make 400 ms; the upper bound is ten times that, 4000 ms, which leaves room
    // for a loaded machine.
    EXPECT_GE(took, 20 * unit_ms);
    EXPECT_LT(took, 10 * 20 * unit_ms);
    // Released, the held request is applied; its answer finds no caller.
    knob("stall", "0");
    EXPECT_NE(state().find("\"mibs\":[\"slow\"]"), std::string::npos);
    // The same handle must still work, and the late answer to "slow" must not be taken for the
    // answer to this call.
    EXPECT_EQ(snmp_load_asap_mib(handle, "next"), 0);
}

TEST_F(socket_faults, a_held_request_whose_client_has_gone_is_dropped) {
    knob("stall", "1");
    // The child opens a handle of its own, so that its connection ends with its process. Its
    // return value becomes the exit code checked below.
    child c = child::fork([this] {
        const mts_handle h = mts_socket_open(path.c_str());
        return snmp_load_asap_mib(h, "gone") == SNMP_STATUS_NO_RESPONSE ? 0 : 1;
    });
    EXPECT_EQ(c.wait(10s), 0);
    // Read while the stall is still on: the request went because its client left, not because it
    // was released and applied.
    EXPECT_NE(state().find("\"held_requests\":0"), std::string::npos);
    knob("stall", "0");
    EXPECT_NE(state().find("\"mibs\":[]"), std::string::npos);
}

TEST_F(socket_faults, a_delay_holds_answers_but_not_acknowledgements_or_heartbeats) {
    knob("delay_ms", "100");  // well inside the call's time-out of 20 units
    auto start = clock_type::now();
    EXPECT_EQ(snmp_load_asap_mib(handle, "m"), 0);
    EXPECT_GE(elapsed_ms(start), 100);
    // A delay far beyond every wait: the acknowledgement still comes (the
    // send succeeds), the heart-beat too, the reply does not.
    knob("delay_ms", "600000");
    std::uint32_t token = 0;
    EXPECT_EQ(snmp_register_feature_async(handle, "later", &token), 0);
    EXPECT_EQ(sysmgr_heartbeat(0), 0);
    // The third word is the wait, 5 units or 100 ms here, and the fourth selects the reply by its
    // token.
    mts_recv_opts opts{{1, 0, 5, token, 0, 0, 0, 0, 0, 0}};
    mts_msg reply;
    start = clock_type::now();
    // -110 is -ETIMEDOUT on Linux.
    EXPECT_EQ(mts_recv(handle, &reply, &opts), -110);
    EXPECT_GE(elapsed_ms(start), 5 * unit_ms);
    // Applied on arrival, answered later.
    EXPECT_NE(state().find("\"later\""), std::string::npos);
}

TEST_F(socket_faults, the_knobs_of_the_simulation_act_through_the_daemon) {
    knob("fail_next_requests", "1");
    heartbeat_calls = 0;
    EXPECT_EQ(snmp_register_feature(handle, "second-try"), 0);  // the first attempt was kept back
    // Two heart-beats mean two attempts: the one kept back and the one that succeeded.
    EXPECT_EQ(heartbeat_calls.load(), 2);
    knob("lose_next_replies", "1");
    std::uint32_t token = 0;
    ASSERT_EQ(snmp_register_feature_async(handle, "lost", &token), 0);
    mts_recv_opts opts{{1, 0, 5, token, 0, 0, 0, 0, 0, 0}};
    mts_msg reply;
    EXPECT_EQ(mts_recv(handle, &reply, &opts), -110);
    knob("fail_next_heartbeats", "1");
    EXPECT_EQ(sysmgr_heartbeat(0), 1);
    knob("unreachable", "1");
    const snmpd_lock_owner owner{{1, 1}};
    EXPECT_EQ(snmpd_conf_lock(handle, &owner), SNMP_STATUS_NOT_DELIVERED);
    // The reset ends the unreachable state and also clears the registrations made above, which the
    // empty feature list confirms.
    ASSERT_EQ(simctl(path, {"reset"}).code, 0);
    EXPECT_EQ(snmpd_conf_lock(handle, &owner), 0);
    EXPECT_NE(state().find("\"features\":[]"), std::string::npos);
}

// Leaves freed chunks of `size` bytes filled with `fill` for the next
// allocations of that size to take (glibc's per-thread cache, its bins).
void dirty_heap(std::size_t size, unsigned char fill) {
    // Asked for all that a chunk of that size holds, so that the fill stays
    // inside the object as _FORTIFY_SOURCE sees it; glibc gives the same
    // chunk size for both requests.
    void* probe = std::malloc(size);
    if (probe == nullptr) return;
    const std::size_t whole = malloc_usable_size(probe);
    std::free(probe);
    std::vector<void*> chunks;
    for (int i = 0; i < 16; ++i) {
        void* p = std::malloc(whole);
        if (p == nullptr) break;
        std::memset(p, fill, whole);
        chunks.push_back(p);
    }
    for (void* p : chunks) std::free(p);
}

// A trap record 4 bytes short: the library can only measure the buffer's
// usable size, so what lies past the reply must not depend on the heap.
TEST_F(socket_faults, a_short_reply_reads_the_same_whatever_the_heap_held) {
    constexpr std::size_t short_record = 844;
    ASSERT_EQ(simctl(path, {"set", "trap", "grp", "link", "7"}).code, 0);
    struct heap_case {
        unsigned char fill;
        std::int32_t result = 0;
        std::uint32_t status = 0;
    };
    heap_case cases[] = {{0x5A}, {0xA5}, {0x00}};
    for (heap_case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fill));
        knob("resize_next_reply", "-4");
        dirty_heap(short_record, c.fill);
        c.status = 0xFFFFFFFF;
        reply_size = short_record;
        slack_not_zero = 0;
        c.result = snmp_get_trap_status(handle, "grp", "link", &c.status);
        reply_size = 0;
        // Whatever the allocator added past the reply reads as zeros.
        EXPECT_EQ(slack_not_zero.load(), 0u);
    }
    for (const heap_case& c : cases) {
        EXPECT_EQ(c.result, cases[0].result);
        EXPECT_EQ(c.status, cases[0].status);
    }
    // Refused where the usable size is exact (sanitizers, valgrind), else
    // success with the zeros read past the short record.
    if (cases[0].result == 0) {
        EXPECT_EQ(cases[0].status, 0u);
    }
}

TEST_F(socket_faults, fault_rules_reach_the_daemon_from_its_environment_and_from_simctl) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs
    ASSERT_EQ(setenv("MTS_SIM_FAULTS", "4852#1:undelivered", 1), 0);
    start_daemon();              // the handle reconnects to the new daemon on its next call
    unsetenv("MTS_SIM_FAULTS");  // NOLINT(concurrency-mt-unsafe): no other thread runs
    heartbeat_calls = 0;
    EXPECT_EQ(snmp_register_feature(handle, "retried"), 0);
    EXPECT_EQ(heartbeat_calls.load(), 2);

    ASSERT_EQ(simctl(path, {"faults", "1830:status=0x5D000003; 4858#1:lost"}).code, 0);
    const snmpd_lock_owner owner{{1, 2}};
    EXPECT_EQ(snmpd_conf_lock(handle, &owner), SIM_BUSY);
    // A lost answer to a synchronous request: handled, never answered.
    const auto start = clock_type::now();
    EXPECT_EQ(snmp_load_asap_mib(handle, "handled"), SNMP_STATUS_NO_RESPONSE);
    EXPECT_GE(elapsed_ms(start), 20 * unit_ms);
    EXPECT_NE(state().find("\"mibs\":[\"handled\"]"), std::string::npos);
    const auto bad = simctl(path, {"faults", "4852:explode"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.output.find("faults:"), std::string::npos) << bad.output;
}

TEST_F(socket_faults, a_killed_daemon_fails_calls_until_it_restarts) {
    knob("stall", "1");
    constexpr int in_flight = 4;
    std::vector<std::int32_t> results(in_flight, 0);
    std::vector<std::thread> calls;
    calls.reserve(in_flight);
    for (int i = 0; i < in_flight; ++i) {
        calls.emplace_back([&, i] {
            const snmpd_lock_owner owner{{9, static_cast<std::uint32_t>(i)}};
            results[static_cast<std::size_t>(i)] = snmpd_conf_lock(handle, &owner);
        });
    }
    // Killed once every call is held by the daemon (bounded wait).
    for (int i = 0; i < 200 && state().find("\"held_requests\":4") == std::string::npos; ++i)
        std::this_thread::sleep_for(5ms);
    daemon->kill9();
    for (auto& t : calls) t.join();
    for (const std::int32_t r : results) EXPECT_EQ(r, SNMP_STATUS_NO_RESPONSE);  // written, never answered

    EXPECT_EQ(written_to(STDOUT_FILENO, [&] { EXPECT_EQ(snmp_register_feature(handle, "down"), -1); }),
              "ERROR:snmp_register_feature, feature down failed to register");
    const snmpd_lock_owner owner{{1, 2}};
    EXPECT_EQ(snmpd_conf_lock(handle, &owner), SNMP_STATUS_NOT_DELIVERED);

    // The killed daemon left its socket behind; the new one reclaims it.
    start_daemon();
    EXPECT_EQ(snmp_register_feature(handle, "up-again"), 0);
}

TEST_F(socket_faults, a_live_daemon_is_never_displaced_and_stops_cleanly) {
    // Started on the path the fixture's daemon is serving; it must exit with 1 and leave that
    // daemon reachable.
    child second = child::run({simd_path(), "--socket", path}, true);
    EXPECT_EQ(second.wait(10s), 1);
    EXPECT_NE(second.output(5s).find("another snmpd-simd is running"), std::string::npos);
    EXPECT_EQ(snmp_register_feature(handle, "still-served"), 0);

    EXPECT_EQ(daemon->stop(), 0);
    struct stat st {};
    EXPECT_NE(lstat(path.c_str(), &st), 0);  // the socket is gone
}

TEST(snmpd_simd_start, finds_its_default_path_as_the_transport_does) {
    temp_dir dir;
    struct env_case {
        const char* sim_socket;  // SNMPD_SIM_SOCKET, or null: unset
        std::string expected;
    };
    const env_case cases[] = {
        {nullptr, dir.path() + "/snmpd-sim.sock"},   // $XDG_RUNTIME_DIR/snmpd-sim.sock
        {"named.sock", dir.path() + "/named.sock"},  // $SNMPD_SIM_SOCKET first
    };
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs
    ASSERT_EQ(setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1), 0);
    for (const env_case& c : cases) {
        if (c.sim_socket != nullptr) {
            // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs
            ASSERT_EQ(setenv("SNMPD_SIM_SOCKET", (dir.path() + "/" + c.sim_socket).c_str(), 1), 0);
        } else {
            unsetenv("SNMPD_SIM_SOCKET");  // NOLINT(concurrency-mt-unsafe): no other thread runs
        }
        child d = child::run({simd_path()});
        const auto line = d.line_starting("snmpd-simd: listening on ", 10s);
        ASSERT_TRUE(line.has_value());
        std::string expected = "snmpd-simd: listening on ";
        expected += c.expected;
        EXPECT_EQ(*line, expected);
        const mts_handle h = mts_socket_open(nullptr);
        EXPECT_EQ(snmp_register_feature(h, "found"), 0);
        mts_socket_close(h);
        d.signal(SIGTERM);
        EXPECT_EQ(d.wait(10s), 0);
    }
    unsetenv("SNMPD_SIM_SOCKET");  // NOLINT(concurrency-mt-unsafe): no other thread runs
    unsetenv("XDG_RUNTIME_DIR");   // NOLINT(concurrency-mt-unsafe): no other thread runs
}

TEST(snmpd_simd_start, refuses_unsafe_places) {
    temp_dir dir;
    // A file that is not a socket is left alone.
    const std::string file = dir.path() + "/file";
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the daemon starts.
    std::ofstream(file) << "keep";
    child c = child::run({simd_path(), "--socket", file}, true);
    EXPECT_EQ(c.wait(10s), 1);
    EXPECT_NE(c.output(5s).find("not a socket"), std::string::npos);
    std::ifstream in(file);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
    // A directory others may write to is refused.
    const std::string open_dir = dir.path() + "/open";
    ASSERT_EQ(mkdir(open_dir.c_str(), 0700), 0);
    // mkdir's mode is cut down by the umask, whereas chmod sets 0777 exactly.
    ASSERT_EQ(chmod(open_dir.c_str(), 0777), 0);
    child d = child::run({simd_path(), "--socket", open_dir + "/sock"}, true);
    EXPECT_EQ(d.wait(10s), 1);
    EXPECT_NE(d.output(5s).find("writable by nobody else"), std::string::npos);
    // A bad argument.
    child e = child::run({simd_path(), "--bogus"}, true);
    // A usage error exits with 2, distinct from the 1 of a refused path.
    EXPECT_EQ(e.wait(10s), 2);
}

}  // namespace
}  // namespace snmpd_test
