// What one call costs the feature in system calls over libmts_socket.so:
// once connected, a send and a receive per exchange with the daemon, no
// poll, and the socket's receive time-out not set again while the calls'
// time-outs stay as they were. The C library's socket calls are
// interposed here, counted and passed on; so is its monotonic clock, held
// still while the calls run.
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "case_table.hpp"
#include "mts_transport.h"
#include "socket_test_common.hpp"

namespace {

// Counted only while set, so that the fixture's own pipes and polls stay
// out of the figures. The interposed C functions below count here.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<bool> counting{false};
std::atomic<int> sends{0};
std::atomic<int> receives{0};
std::atomic<int> polls{0};
std::atomic<int> timeouts_set{0};
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

template <class F>
F next_symbol(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void count(std::atomic<int>& n) {
    if (counting) ++n;
}

// A send that takes a while, as on a loaded machine: the wait for its
// answer then starts later than the call began.
void slow_send() {
    const timespec two_ms{0, 2'000'000};
    if (counting) (void)::nanosleep(&two_ms, nullptr);
}

// The transport waits for what is left of each call's time-out, read from
// the monotonic clock. On a loaded machine a millisecond may pass before a
// call's receive, so that what is left differs from the time-out already
// set, and is rightly set again: held still, the clock gives every call the
// time-outs the one before had. It runs on once a call has taken longer
// than HOLD_LIMIT, so that one whose answer never comes still ends.
constexpr auto HOLD_LIMIT = std::chrono::seconds(10);
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): read by the interposed clock_gettime
std::atomic<bool> clock_held{false};
timespec held_at{};
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

std::chrono::nanoseconds since(const timespec& from, const timespec& to) {
    return std::chrono::seconds(to.tv_sec - from.tv_sec) + std::chrono::nanoseconds(to.tv_nsec - from.tv_nsec);
}

struct clock_hold {
    clock_hold() {
        (void)::clock_gettime(CLOCK_MONOTONIC, &held_at);
        clock_held = true;
    }
    ~clock_hold() { clock_held = false; }
    clock_hold(const clock_hold&) = delete;
    clock_hold& operator=(const clock_hold&) = delete;
    clock_hold(clock_hold&&) = delete;
    clock_hold& operator=(clock_hold&&) = delete;
};

}  // namespace

// Parameters named as the C library's headers name them.
extern "C" int clock_gettime(clockid_t clock_id, timespec* tp) {
    static const auto real = next_symbol<int (*)(clockid_t, timespec*)>("clock_gettime");
    const int r = real(clock_id, tp);
    if (r == 0 && clock_id == CLOCK_MONOTONIC && clock_held && since(held_at, *tp) < HOLD_LIMIT) *tp = held_at;
    return r;
}

extern "C" ssize_t send(int fd, const void* buf, size_t n, int flags) {
    static const auto real = next_symbol<ssize_t (*)(int, const void*, size_t, int)>("send");
    count(sends);
    slow_send();
    return real(fd, buf, n, flags);
}

extern "C" ssize_t sendto(int fd, const void* buf, size_t n, int flags, const sockaddr* addr,
                          socklen_t addr_len) {
    static const auto real =
        next_symbol<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
    count(sends);
    slow_send();
    return real(fd, buf, n, flags, addr, addr_len);
}

extern "C" ssize_t recv(int fd, void* buf, size_t n, int flags) {
    static const auto real = next_symbol<ssize_t (*)(int, void*, size_t, int)>("recv");
    count(receives);
    return real(fd, buf, n, flags);
}

extern "C" ssize_t recvfrom(int fd, void* buf, size_t n, int flags, sockaddr* addr, socklen_t* addr_len) {
    static const auto real = next_symbol<ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*)>("recvfrom");
    count(receives);
    return real(fd, buf, n, flags, addr, addr_len);
}

extern "C" int poll(pollfd* fds, nfds_t nfds, int timeout) {
    static const auto real = next_symbol<int (*)(pollfd*, nfds_t, int)>("poll");
    count(polls);
    return real(fds, nfds, timeout);
}

// The fortified forms, for builds with _FORTIFY_SOURCE (declared as the C
// library's headers declare them there): their names are the C library's.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" ssize_t __recv_chk(int fd, void* buf, size_t n, size_t buflen, int flags);
extern "C" ssize_t __recvfrom_chk(int fd, void* buf, size_t n, size_t buflen, int flags, sockaddr* addr,
                                  socklen_t* addr_len);
extern "C" int __poll_chk(pollfd* fds, nfds_t nfds, int timeout, size_t fdslen);

extern "C" ssize_t __recv_chk(int fd, void* buf, size_t n, size_t buflen, int flags) {
    static const auto real = next_symbol<ssize_t (*)(int, void*, size_t, size_t, int)>("__recv_chk");
    count(receives);
    return real(fd, buf, n, buflen, flags);
}

extern "C" ssize_t __recvfrom_chk(int fd, void* buf, size_t n, size_t buflen, int flags, sockaddr* addr,
                                  socklen_t* addr_len) {
    static const auto real =
        next_symbol<ssize_t (*)(int, void*, size_t, size_t, int, sockaddr*, socklen_t*)>("__recvfrom_chk");
    count(receives);
    return real(fd, buf, n, buflen, flags, addr, addr_len);
}

extern "C" int __poll_chk(pollfd* fds, nfds_t nfds, int timeout, size_t fdslen) {
    static const auto real = next_symbol<int (*)(pollfd*, nfds_t, int, size_t)>("__poll_chk");
    count(polls);
    return real(fds, nfds, timeout, fdslen);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

extern "C" int setsockopt(int fd, int level, int optname, const void* optval, socklen_t optlen) {
    static const auto real = next_symbol<int (*)(int, int, int, const void*, socklen_t)>("setsockopt");
    if (level == SOL_SOCKET && optname == SO_RCVTIMEO) count(timeouts_set);
    return real(fd, level, optname, optval, optlen);
}

namespace snmpd_test {
namespace {

struct cost_case {
    const char* label;
    std::function<void(mts_handle)> call;
    int exchanges;  // round trips with the daemon
};

class socket_syscalls : public socket_test, public ::testing::WithParamInterface<cost_case> {};

using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it

void register_async_and_receive(mts_handle h) {
    std::uint32_t token = 0;
    ASSERT_EQ(snmp_register_feature_async(h, "async", &token), 0);
    mts_recv_opts opts{{1, 0, 5, token, 0, 0, 0, 0, 0, 0}};
    mts_msg reply;
    ASSERT_EQ(mts_recv(h, &reply, &opts), 0);  // the reply rode with the acknowledgement
    mts_drop(h, &reply);
    ASSERT_EQ(snmp_deregister_feature(h, "async"), 0);
}

const cost_case cases[] = {
    {"lock_and_unlock",
     [](mts_handle h) {
         const snmpd_lock_owner owner{{1, 2}};
         ASSERT_EQ(snmpd_conf_lock(h, &owner), 0);
         ASSERT_EQ(snmpd_conf_unlock(h, &owner), 0);
     },
     2},
    // Each registration sends a heart-beat after its request.
    {"register_and_deregister",
     [](mts_handle h) {
         ASSERT_EQ(snmp_register_feature(h, "costed"), 0);
         ASSERT_EQ(snmp_deregister_feature(h, "costed"), 0);
     },
     3},
    {"asynchronous_request_and_its_reply", register_async_and_receive, 2},
    {"direct_query",
     [](mts_handle h) {
         snmp_counter_cache_params p{};
         ASSERT_EQ(snmp_get_counter_cache_params(h, &p), 0);
     },
     1},
};

TEST_P(socket_syscalls, a_call_takes_a_send_and_a_receive_per_exchange) {
    const cost_case& c = GetParam();
    const clock_hold hold;
    const auto held = std::chrono::steady_clock::now();
    const timespec one_ms{0, 1'000'000};
    ASSERT_EQ(::nanosleep(&one_ms, nullptr), 0);
    ASSERT_EQ(std::chrono::steady_clock::now(), held) << "the transport's clock is not the one held";
    // Connected, and the receive time-out set for these calls.
    c.call(handle);
    sends = receives = polls = timeouts_set = 0;
    counting = true;
    c.call(handle);
    counting = false;
    EXPECT_EQ(sends.load(), c.exchanges);
    EXPECT_EQ(receives.load(), c.exchanges);
    EXPECT_EQ(polls.load(), 0);
    EXPECT_EQ(timeouts_set.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(calls, socket_syscalls, ::testing::ValuesIn(cases), case_label{});

}  // namespace
}  // namespace snmpd_test
