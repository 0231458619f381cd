// Eight threads, each on its own handle, call every exported function in a
// loop at the same time. The library keeps no state and takes no lock, so
// the calls must not disturb each other: every outcome is the one a lone
// caller gets, every request reaches the transport with its own thread's
// handle, and every message record is dropped. Run under ThreadSanitizer,
// any shared write in the library is reported as a race.
#include <atomic>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "exported_calls.hpp"
#include "mts_standin.hpp"
#include "transport_fixture.hpp"

namespace snmpd_test {
namespace {

constexpr int thread_count = 8;
constexpr int rounds = 40;
constexpr mts_handle first_handle = 0x100;

class concurrency : public transport_test {};

TEST_F(concurrency, eight_handles_call_every_function_at_once) {
    set_default_reply();
    std::vector<exported_call> table;
    for (exported_call& entry : exported_calls()) {
        if (entry.concurrent) table.push_back(std::move(entry));
    }

    capture_stdout();  // the big-packet line, once a round on every thread
    std::atomic<int> ready{0};
    std::vector<int> failures(thread_count, 0);
    std::vector<std::thread> threads;
    threads.reserve(thread_count);
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            const mts_handle handle = first_handle + t;
            // Start together, so that the loops overlap.
            ready.fetch_add(1);
            while (ready.load() < thread_count) std::this_thread::yield();
            for (int round = 0; round < rounds; ++round) {
                for (const exported_call& entry : table) {
                    entry.script(handle);
                    failures[static_cast<std::size_t>(t)] += entry.call(handle);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::string printed = captured_stdout();

    for (int t = 0; t < thread_count; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << "thread " << t;
    EXPECT_EQ(mts_standin::live_messages(), 0u);

    // Each handle made the same calls: as many of each transport function
    // as every other handle.
    std::map<mts_handle, std::map<fn, std::size_t>> per_handle;
    for (const mts_standin::call& c : mts_standin::calls()) {
        if (c.function == fn::cmi_req_resp || c.function == fn::cmi_send_request || c.function == fn::mts_send ||
            c.function == fn::mts_recv || c.function == fn::mts_drop) {
            ++per_handle[c.handle][c.function];
        }
    }
    ASSERT_EQ(per_handle.size(), static_cast<std::size_t>(thread_count));
    const auto& first = per_handle.begin()->second;
    for (const auto& [handle, counts] : per_handle) {
        EXPECT_GE(handle, first_handle);
        EXPECT_LT(handle, first_handle + thread_count);
        EXPECT_EQ(counts, first) << "handle " << handle;
    }
    EXPECT_EQ(first.at(fn::mts_send), static_cast<std::size_t>(rounds) * 3);  // three direct queries a round
    // Each line is printed whole: nothing but whole copies of it.
    const std::string line = "snmp_get_mgmt_conf_last_change_time received big packet 16 expected size = 8\n";
    std::size_t whole_lines = 0;
    for (std::size_t at = printed.find(line); at != std::string::npos;
         at = printed.find(line, at + line.size())) {
        ++whole_lines;
    }
    EXPECT_EQ(whole_lines, static_cast<std::size_t>(thread_count * rounds));
    EXPECT_EQ(printed.size(), whole_lines * line.size());

    std::printf("%d threads x %d rounds x %zu calls, %zu transport calls\n", thread_count, rounds, table.size(),
                mts_standin::calls().size());
}

}  // namespace
}  // namespace snmpd_test
