// Features as processes over libmts_socket.so against snmpd-simd: what one
// process does, another sees; the lock keeps them apart; many threads share
// a handle. Time unit: the default second (nothing here waits for one).
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "socket_test_common.hpp"

namespace snmpd_test {
namespace {

class socket_transport : public socket_test {};

using namespace std::chrono_literals;

// A second feature process: opens its own endpoint, runs call, prints its
// result as 8 hex digits.
child other_feature(const std::string& path, std::int32_t (*call)(mts_handle)) {
    return child::fork([&path, call] {
        const mts_handle h = mts_socket_open(path.c_str());
        std::printf("%08x\n", static_cast<unsigned>(call(h)));
        return 0;
    });
}

// The state's heart-beat entry of a process ("\"PID\":N"), built by
// appending (GCC 12 reports "literal" + string at -O3 as overlapping).
std::string heartbeats_of(pid_t pid, int n) {
    std::string entry = "\"";
    entry += std::to_string(pid);
    entry += "\":";
    entry += std::to_string(n);
    return entry;
}

std::string result_of(child c) {
    std::string out = c.output(10s);
    EXPECT_EQ(c.wait(10s), 0);
    return out;
}

TEST_F(socket_transport, the_lock_keeps_two_processes_apart) {
    const snmpd_lock_owner first{{1, 2}};
    ASSERT_EQ(snmpd_conf_lock(handle, &first), 0);
    auto take_lock = [](mts_handle h) {
        const snmpd_lock_owner second{{3, 4}};
        return snmpd_conf_lock(h, &second);
    };
    EXPECT_EQ(result_of(other_feature(path, take_lock)), "5d000003\n");  // busy
    EXPECT_NE(state().find("\"lock_owner\":[1,2]"), std::string::npos);
    ASSERT_EQ(snmpd_conf_unlock(handle, &first), 0);
    EXPECT_EQ(result_of(other_feature(path, take_lock)), "00000000\n");
    // The lock outlives its owner's process: the owner is two words, not a pid.
    EXPECT_NE(state().find("\"lock_owner\":[3,4]"), std::string::npos);
    EXPECT_EQ(snmpd_conf_lock(handle, &first), SIM_BUSY);
}

TEST_F(socket_transport, a_registration_is_seen_by_the_other_process_and_by_simctl) {
    child c = other_feature(path, [](mts_handle h) { return snmp_register_feature(h, "alpha"); });
    const pid_t other = c.pid();
    EXPECT_EQ(result_of(std::move(c)), "00000000\n");
    EXPECT_EQ(snmp_register_feature(handle, "alpha"), SIM_EXISTS);
    const std::string s = state();
    EXPECT_NE(s.find("\"features\":[\"alpha\"]"), std::string::npos) << s;
    // One heart-beat per registration attempt, counted per process.
    EXPECT_NE(s.find(heartbeats_of(other, 1)), std::string::npos) << s;
    EXPECT_NE(s.find(heartbeats_of(getpid(), 1)), std::string::npos) << s;
}

TEST_F(socket_transport, an_asynchronous_reply_is_received_by_token_and_parsed) {
    ASSERT_EQ(snmp_register_feature(handle, "taken"), 0);
    for (const auto& [name, expected] : {std::pair{"fresh", 0}, std::pair{"taken", SIM_EXISTS}}) {
        std::uint32_t token = 0;
        ASSERT_EQ(snmp_register_feature_async(handle, name, &token), 0);
        ASSERT_NE(token, 0u);
        mts_recv_opts opts{{1, 0, 5, token, 0, 0, 0, 0, 0, 0}};
        mts_msg reply;
        ASSERT_EQ(mts_recv(handle, &reply, &opts), 0);
        EXPECT_EQ(mts_rr_token_get(&reply), token);
        EXPECT_EQ(mts_payload_size(&reply), 12u);
        std::uint32_t status = 1;
        EXPECT_EQ(snmp_register_feature_async_parse_reply(&reply, &status), 0);
        EXPECT_EQ(static_cast<std::int32_t>(status), expected) << name;
        mts_drop(handle, &reply);
        mts_drop(handle, &reply);  // a second drop does nothing
        EXPECT_EQ(mts_payload_get(&reply), nullptr);
    }
    // Nothing else is queued: a receive without waiting finds nothing.
    mts_recv_opts none{};
    mts_msg msg;
    EXPECT_EQ(mts_recv(handle, &msg, &none), -110);
}

// The asynchronous registration of name and its reply, received by its
// token: whether the reply was this request's own, and a success.
bool own_async_reply(mts_handle handle, const std::string& name) {
    std::uint32_t token = 0;
    if (snmp_register_feature_async(handle, name.c_str(), &token) != 0) return false;
    mts_recv_opts opts{{1, 0, 5, token, 0, 0, 0, 0, 0, 0}};
    mts_msg reply;
    if (mts_recv(handle, &reply, &opts) != 0) return false;
    std::uint32_t reply_status = 1;
    const bool own = mts_rr_token_get(&reply) == token &&
                     snmp_register_feature_async_parse_reply(&reply, &reply_status) == 0 && reply_status == 0;
    mts_drop(handle, &reply);
    return own;
}

// Round k of a thread whose trap (group "g") holds trap_status: the count
// of its four calls that failed or got another's answer.
int wrong_in_round(mts_handle handle, const std::string& trap, std::uint32_t trap_status, int k) {
    int wrong = 0;
    const std::string name = trap + "-" + std::to_string(k);
    if (snmp_register_feature(handle, name.c_str()) != 0) ++wrong;
    std::uint32_t status = 0;
    if (snmp_get_trap_status(handle, "g", trap.c_str(), &status) != 0 || status != trap_status) ++wrong;
    std::string async_name = "a";
    async_name += name;
    if (!own_async_reply(handle, async_name)) return wrong + 1;
    snmp_counter_cache_params cc{};
    if (snmp_get_counter_cache_params(handle, &cc) != 0 || cc.value[2] != 1000) ++wrong;
    return wrong;
}

TEST_F(socket_transport, eight_threads_on_one_handle_each_get_their_own_replies) {
    constexpr int threads = 8;
    constexpr int rounds = 120;
    for (int t = 0; t < threads; ++t) {
        std::string trap = "t";
        trap += std::to_string(t);
        ASSERT_EQ(simctl(path, {"set", "trap", "g", trap, std::to_string(1000 + t)}).code, 0);
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            std::string trap = "t";
            trap += std::to_string(t);
            for (int k = 0; k < rounds; ++k)
                wrong += wrong_in_round(handle, trap, static_cast<std::uint32_t>(1000 + t), k);
        });
    }
    for (auto& th : pool) th.join();
    EXPECT_EQ(wrong.load(), 0);
    const std::string s = state();
    std::string handled = "\"requests_handled\":";
    handled += std::to_string(threads * rounds * 4);
    EXPECT_NE(s.find(handled), std::string::npos) << s;
}

TEST_F(socket_transport, the_records_cross_the_socket_byte_for_byte) {
    // The set converts info_type in place; the read sends the record as it
    // stands, info_type big-endian.
    snmp_sys_info info{};
    info.info_type = 2;
    for (std::size_t i = 0; i < sizeof info.data; ++i) info.data[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_EQ(snmp_set_sys_info(handle, &info), 0);
    snmp_sys_info back{};
    back.info_type = htonl(2);
    ASSERT_EQ(snmp_get_sys_info(handle, &back), 0);
    EXPECT_EQ(back.info_type, 2u);
    EXPECT_EQ(std::memcmp(info.data, back.data, sizeof info.data), 0);
    EXPECT_EQ(snmp_update_user_passwd(handle, "operator", "ABCDEFGH", "01234567"), 0);
    const std::string s = state();
    EXPECT_NE(s.find("\"password_updates\":{\"operator\":1}"), std::string::npos) << s;
    EXPECT_EQ(s.find("ABCDEFGH"), std::string::npos);
}

TEST_F(socket_transport, handles_are_checked_and_closed) {
    EXPECT_EQ(mts_socket_close(handle), 0);
    EXPECT_EQ(mts_socket_close(handle), -EBADF);
    EXPECT_EQ(snmp_register_feature(handle, "x"), -1);  // not open: never delivered
    handle = 0;
    EXPECT_EQ(mts_socket_open(""), -EINVAL);
    EXPECT_EQ(mts_socket_open(std::string(200, 'a').c_str()), -ENAMETOOLONG);
    // Opening needs no daemon: a handle on an empty path connects on use.
    const mts_handle nowhere = mts_socket_open((dir.path() + "/nobody").c_str());
    EXPECT_GT(nowhere, 0);
    EXPECT_EQ(mts_socket_close(nowhere), 0);
}

}  // namespace
}  // namespace snmpd_test
