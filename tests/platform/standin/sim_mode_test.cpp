// Which mode the stand-in answers in, and the stand-in under several threads.
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mts_sim.h"
#include "sim_fixture.hpp"
#include "transport_fixture.hpp"

namespace snmpd_test {
namespace {

using ::testing::SizeIs;

TEST(stand_in_mode, reset_means_scripted_with_the_plain_defaults) {
    mts_sim::reset();
    ASSERT_TRUE(mts_sim::active());
    EXPECT_EQ(mts_sim_active(), 1);  // the C API's documented 1 and 0, exactly
    mts_standin::reset();
    EXPECT_FALSE(mts_sim::active());
    EXPECT_EQ(mts_sim_active(), 0);
    // Scripted defaults: 0 every time, no state kept.
    EXPECT_EQ(snmp_register_feature(1, "alpha"), 0);
    // The simulated daemon would refuse this second registration with MTS_SIM_EXISTS; getting 0
    // again shows that no state is consulted.
    EXPECT_EQ(snmp_register_feature(1, "alpha"), 0);
    // Starts at 0 so that the 1 below can only have been written by the call.
    std::uint32_t token = 0;
    EXPECT_EQ(snmp_register_feature_async(1, "alpha", &token), 0);
    EXPECT_EQ(token, 1u);
    // Three registrations returned 0 above, yet none reached the simulated daemon's list.
    EXPECT_TRUE(mts_sim::features().empty());
}

TEST(stand_in_mode, scripting_switches_to_scripted_mode) {
    using push = void (*)();
    // One row for each scripting function checked here, as a lambda without captures so that it
    // converts to a plain function pointer. A new function that should switch modes needs its own
    // row.
    const push pushes[] = {
        [] { mts_standin::push_req_resp({}); },
        [] { mts_standin::push_send_request({}); },
        [] { mts_standin::push_send({}); },
        [] { mts_standin::push_recv({}); },
        [] { mts_standin::push_heartbeat(0); },
        [] { mts_standin::set_default_req_resp({}); },
        [] { mts_standin::set_default_send_request({}); },
        [] { mts_standin::set_default_heartbeat(0); },
    };
    for (const push p : pushes) {
        // Back to simulated mode before each row; otherwise the first push would leave scripted
        // mode on and the later rows would pass without testing anything.
        mts_sim::reset();
        p();
        EXPECT_FALSE(mts_sim::active());
    }
    mts_sim::reset();
    EXPECT_TRUE(mts_sim::active());
    mts_standin::reset();
}

TEST(stand_in_mode, a_scripted_receive_carries_its_own_token_or_the_one_asked_for) {
    struct token_case {
        const char* name;
        std::uint32_t scripted;  // the answer's token (0: none of its own)
        bool opts_given;
        std::uint32_t asked;  // opts->word[3]
        std::uint32_t got;
    };
    // The answer's own token wins if it is not 0; otherwise the token asked for is used, and
    // without options that counts as 0. So 0 scripted with 77 asked gives 77, while 9 scripted
    // with 77 asked gives 9.
    const token_case cases[] = {
        {"no token of its own: the one asked for", 0, true, 77, 77}, {"a token of its own wins", 9, true, 77, 9},
        {"nothing asked, none of its own", 0, true, 0, 0},           {"no options", 0, false, 0, 0},
        {"no options, a token of its own", 5, false, 0, 5},
    };
    for (const token_case& c : cases) {
        SCOPED_TRACE(c.name);
        mts_standin::reset();
        mts_standin::push_recv({0, mts_standin::bytes{1, 2}, std::nullopt, c.scripted});
        // The token asked for goes in word[3], the fourth word. It is filled in for each row, but
        // passed on only when opts_given is true.
        mts_recv_opts opts{{1, 0, 5, c.asked, 0, 0, 0, 0, 0, 0}};
        mts_msg msg{};
        ASSERT_EQ(mts_recv(1, &msg, c.opts_given ? &opts : nullptr), 0);
        EXPECT_EQ(mts_rr_token_get(&msg), c.got);
        mts_drop(1, &msg);
    }
    mts_standin::reset();
}

TEST(stand_in_mode, the_simulation_answers_in_the_same_log) {
    mts_sim::reset();
    ASSERT_EQ(snmp_register_feature(3, "alpha"), 0);
    // Filtered by function, because the registration also logs a heart-beat that would make the
    // count 2.
    const auto calls = mts_standin::calls(mts_standin::fn::cmi_req_resp);
    ASSERT_THAT(calls, SizeIs(1));
    EXPECT_EQ(calls[0].opcode, 4852u);
    EXPECT_EQ(calls[0].length, 260u);
    EXPECT_EQ(calls[0].result, 0);
    mts_standin::reset();
}

// Each thread registers, deregisters and registers again names of its own, such as "f3-17", so the
// expected results do not depend on how the threads interleave.
TEST(stand_in_mode, many_threads_share_the_one_daemon) {
    mts_sim::reset();
    constexpr int threads = 8;
    constexpr int each = 50;
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (int t = 0; t < threads; ++t) {
        // Captures t by value: the loop goes on changing it while the thread runs.
        pool.emplace_back([t] {
            for (int i = 0; i < each; ++i) {
                // (appended piece by piece: GCC 12 at -O3 warns falsely,
                // -Wrestrict, on "f" + std::string + ...)
                std::string name = "f";
                name += std::to_string(t);
                name += '-';
                name += std::to_string(i);
                EXPECT_EQ(snmp_register_feature(t + 1, name.c_str()), 0);
                std::uint32_t token = 0;
                EXPECT_EQ(snmp_deregister_feature_async(t + 1, name.c_str(), &token), 0);
                mts_msg msg{};
                mts_recv_opts opts{};
                // Asks for the reply to this very request by its token.
                opts.word[3] = token;
                // A failure here returns from the lambda only: this thread stops early while the
                // others run on, and the feature count below then fails too.
                ASSERT_EQ(mts_recv(t + 1, &msg, &opts), 0);
                // Starts at 1, so the 0 checked below must come from the parsed reply.
                std::uint32_t status = 1;
                EXPECT_EQ(snmp_register_feature_async_parse_reply(&msg, &status), 0);
                EXPECT_EQ(status, 0u);
                // Pairs with the receive above; a missing drop would show in the count of live
                // messages at the end.
                mts_drop(t + 1, &msg);
                // Returns 0 only if the deregistration took effect, as a name still registered is
                // refused. It also leaves the name in place for the final count.
                EXPECT_EQ(snmp_register_feature(t + 1, name.c_str()), 0);
            }
        });
    }
    // All threads must be done before the totals are read: 8 threads with 50 names each leave 400
    // features.
    for (auto& th : pool) th.join();
    EXPECT_THAT(mts_sim::features(), SizeIs(threads * each));
    EXPECT_EQ(mts_standin::live_messages(), 0u);
    mts_standin::reset();
}

// A password update sent with mts_send directly is logged without its
// passwords in simulated mode, as through cmi_req_resp.
TEST(stand_in_mode, the_simulation_logs_no_password_whatever_call_carried_it) {
    mts_standin::reset();
    ASSERT_EQ(snmp_update_user_passwd(1, "operator", "first-secret", "other-secret"), 0);
    // Takes the record as the client built it, so the test need not lay out its fields. It is
    // copied before the reset below, which empties the log.
    const mts_standin::bytes record = mts_standin::calls(mts_standin::fn::cmi_req_resp).at(0).payload;
    mts_sim::reset();
    mts_msg msg{};
    ASSERT_EQ(mts_send(1, nullptr, 1811, record.data(), static_cast<std::uint32_t>(record.size()), &msg, 0, 0),
              0);
    mts_drop(1, &msg);
    const mts_standin::bytes logged = mts_standin::calls(mts_standin::fn::mts_send).at(0).payload;
    // The same size as sent: passwords are blanked in place, not cut out, so the other fields keep
    // their offsets.
    ASSERT_EQ(logged.size(), record.size());
    // Both passwords contain "secret". The string is built from iterators and keeps embedded zero
    // bytes, so the search covers the whole record.
    EXPECT_EQ(std::string(logged.begin(), logged.end()).find("secret"), std::string::npos);
    mts_standin::reset();
}

// The knobs take the daemon process's ranges: a value outside them is
// refused and the knob keeps what it held.
struct knob_case {
    const char* label;
    // Held as a function so that the knob is set inside the test, after its reset, and not while
    // the table is built. Returns whether the value was taken.
    std::function<bool()> set;
    bool accepted;
};

// Both ends of each range are inclusive. Counts go up to INT32_MAX, 2147483647, so 1u << 31, one
// more, is the first refused; a resize runs from -65536 to 65536, so 65537 and -65537 are refused.
const knob_case knob_cases[] = {
    {"CountAtItsTop", [] { return mts_sim::fail_next_requests(INT32_MAX); }, true},
    {"CountAboveItsTop", [] { return mts_sim::fail_next_requests(1u << 31); }, false},
    {"HeartbeatCountAboveItsTop", [] { return mts_sim::fail_next_heartbeats(UINT32_MAX); }, false},
    {"LostRepliesAboveItsTop", [] { return mts_sim::lose_next_replies(1u << 31); }, false},
    {"ResizeAtItsTop", [] { return mts_sim::resize_next_reply(65536); }, true},
    {"ResizeAtItsBottom", [] { return mts_sim::resize_next_reply(-65536); }, true},
    {"ResizeAboveItsTop", [] { return mts_sim::resize_next_reply(65537); }, false},
    {"ResizeBelowItsBottom", [] { return mts_sim::resize_next_reply(-65537); }, false},
    {"Unreachable", [] { return mts_sim::set_unreachable(true); }, true},
};

using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it

class knob_range : public ::testing::TestWithParam<knob_case> {
protected:
    // Accepted rows leave their knob on, for instance an unreachable daemon, which would fail the
    // requests of whatever test runs next.
    void TearDown() override { mts_sim::reset(); }
};

TEST_P(knob_range, is_checked_as_the_daemon_process_checks_it) {
    mts_sim::reset();
    EXPECT_EQ(GetParam().set(), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(cases, knob_range, ::testing::ValuesIn(knob_cases), case_label{});

TEST(knob_range_refused, leaves_the_knob_as_it_was_and_says_so_in_c) {
    mts_sim::reset();
    // The C functions return 0 for a value taken and -1 for one refused, where the C++ ones return
    // a bool.
    ASSERT_EQ(mts_sim_fail_next_requests(1), 0);
    EXPECT_EQ(mts_sim_fail_next_requests(UINT32_MAX), -1);
    EXPECT_EQ(mts_sim_resize_next_reply(-70000), -1);
    // The client tries again after an undelivered request: the knob's single failure uses up the
    // first attempt and the next one succeeds. Had the refused value been stored, the retry would
    // have failed as well.
    EXPECT_EQ(snmp_register_feature(1, "alpha"), 0) << "the second attempt gets through";
    EXPECT_EQ(mts_sim::undelivered_requests(), 1u) << "one failure, as set before the refused value";
    mts_sim::reset();
}

}  // namespace
}  // namespace snmpd_test
