// The socket transport under abuse: a daemon that takes no connection,
// requests it cannot hand over, a time unit it cannot use, a capture set
// for replay. Time unit 10 ms (set before the transport reads it); only
// "within many time-outs" is asserted about time. Every process started
// here is ended by its pid.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "socket_test_common.hpp"

namespace snmpd_test {
namespace {

using namespace std::chrono_literals;

// NOLINTNEXTLINE(concurrency-mt-unsafe): set before main, on the one thread
const bool unit_set = [] { return setenv("MTS_SOCKET_TIME_UNIT_MS", "10", 1) == 0; }();

constexpr std::int32_t REFUSED = -1;
constexpr std::uint32_t OPC_FEATURE_REG = 4852;
constexpr std::uint32_t OP_SET = 3;
constexpr std::uint32_t LARGEST_PAYLOAD = 65436;  // a datagram of 65536 bytes with its header

class socket_abuse : public socket_test {};

// The result is the raw text of a plain number, or "?" when the key is missing. The 3 stands for
// the two quotes and the colon around the key, and the value ends at the next comma or brace: for
// "requests_handled":9, the result is "9".
std::string count_in_state(const std::string& state, const std::string& key) {
    const auto at = state.find("\"" + key + "\":");
    if (at == std::string::npos) return "?";
    const auto from = at + key.size() + 3;
    return state.substr(from, state.find_first_of(",}", from) - from);
}

TEST_F(socket_abuse, requests_it_cannot_hand_over_are_refused_and_never_sent) {
    ASSERT_TRUE(unit_set);
    std::vector<unsigned char> record(LARGEST_PAYLOAD + 1, 0);
    const std::string longest(31, 'n');
    const std::string too_long(32, 'n');
    // A handle once open on this daemon, and a record that a send refused
    // must leave empty.
    const mts_handle closed = mts_socket_open(path.c_str());
    ASSERT_GT(closed, 0);
    ASSERT_EQ(mts_socket_close(closed), 0);
    mts_msg msg{};
    struct request_case {
        const char* name;
        std::function<std::int32_t(mts_handle)> call;
        bool handed_over;
    };
    auto req_resp = [&](std::uint32_t length, const char* str1, const char* str2) {
        return [&record, length, str1, str2](mts_handle h) {
            std::uint32_t len = length;
            return cmi_req_resp(OPC_FEATURE_REG, OP_SET, record.data(), nullptr, &len, str1, str2, 28, h, 20);
        };
    };
    const request_case cases[] = {
        {"req_resp, a record above the bound", req_resp(LARGEST_PAYLOAD + 1, nullptr, nullptr), false},
        {"req_resp, string 1 too long for its field", req_resp(4, too_long.c_str(), nullptr), false},
        {"req_resp, string 2 too long for its field", req_resp(4, nullptr, too_long.c_str()), false},
        {"req_resp, a record at the bound", req_resp(LARGEST_PAYLOAD, nullptr, nullptr), true},
        {"req_resp, strings that fill their fields", req_resp(4, longest.c_str(), longest.c_str()), true},
        {"send_request, a record above the bound",
         [&](mts_handle h) {
             return cmi_send_request(OPC_FEATURE_REG, OP_SET, record.data(), LARGEST_PAYLOAD + 1, nullptr,
                                     nullptr, nullptr, h, nullptr);
         },
         false},
        {"send_request, string 1 too long for its field",
         [&](mts_handle h) {
             return cmi_send_request(OPC_FEATURE_REG, OP_SET, record.data(), 4, too_long.c_str(), nullptr,
                                     nullptr, h, nullptr);
         },
         false},
        {"send_request, string 2 too long for its field",
         [&](mts_handle h) {
             return cmi_send_request(OPC_FEATURE_REG, OP_SET, record.data(), 4, nullptr, too_long.c_str(),
                                     nullptr, h, nullptr);
         },
         false},
        {"mts_send, a record above the bound",
         [&](mts_handle h) {
             return mts_send(h, nullptr, 3180, record.data(), LARGEST_PAYLOAD + 1, nullptr, 0, 0);
         },
         false},
        {"req_resp on a handle that is not open",
         [&](mts_handle h) { return req_resp(4, nullptr, nullptr)(h + 1000); }, false},
        {"send_request on a handle that is not open",
         [&](mts_handle h) {
             return cmi_send_request(OPC_FEATURE_REG, OP_SET, record.data(), 4, nullptr, nullptr, nullptr,
                                     h + 1000, &msg);
         },
         false},
        {"send_request on a closed handle",
         [&](mts_handle) {
             return cmi_send_request(OPC_FEATURE_REG, OP_SET, record.data(), 4, nullptr, nullptr, nullptr, closed,
                                     &msg);
         },
         false},
        {"mts_send on a handle that is not open",
         [&](mts_handle h) { return mts_send(h + 1000, nullptr, 3180, nullptr, 0, &msg, 0, 0); }, false},
        {"mts_send on a closed handle",
         [&](mts_handle) { return mts_send(closed, nullptr, 3180, nullptr, 0, &msg, 0, 0); }, false},
    };
    for (const request_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = count_in_state(state(), "requests_handled");
        const std::int32_t result = c.call(handle);
        const std::string after = count_in_state(state(), "requests_handled");
        if (c.handed_over) {
            EXPECT_NE(result, REFUSED);
            EXPECT_NE(after, before);
        } else {
            EXPECT_EQ(result, REFUSED);
            EXPECT_EQ(after, before);
            EXPECT_EQ(mts_rr_token_get(&msg), 0u);
        }
    }
}

// A daemon that is stopped and whose listen backlog is full takes no
// connection: a call gives up at its own time-out, not when the daemon
// comes back.
TEST_F(socket_abuse, a_daemon_whose_backlog_is_full_fails_a_call_within_its_time_out) {
    ASSERT_TRUE(unit_set);
    daemon->process().signal(SIGSTOP);
    struct resume {  // NOLINT(cppcoreguidelines-special-member-functions): one guard, never copied
        daemon_process& d;
        ~resume() { d.process().signal(SIGCONT); }
    } resumed{*daemon};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    std::vector<int> waiting;
    bool full = false;
    for (int i = 0; i < 4096 && !full; ++i) {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            full = errno == EAGAIN;
            close(fd);
            break;
        }
        waiting.push_back(fd);
    }
    ASSERT_TRUE(full) << "the backlog took " << waiting.size() << " connections";

    // Time-out 20 units: 200 ms. The call runs in a child, so that a
    // transport that blocks cannot hang the test.
    child call = child::fork([this] {
        const mts_handle h = mts_socket_open(path.c_str());
        std::uint32_t len = 0;
        const std::int32_t r =
            cmi_req_resp(OPC_FEATURE_REG, OP_SET, nullptr, nullptr, &len, nullptr, nullptr, 28, h, 20);
        std::printf("%d\n", r);
        return 0;
    });
    EXPECT_EQ(call.wait(5s), 0) << "still blocked after 25 time-outs";
    EXPECT_EQ(call.output(1s), "-1\n");

    daemon->process().signal(SIGCONT);
    for (const int fd : waiting) close(fd);
    EXPECT_EQ(snmp_register_feature(handle, "served-again"), 0);
}

// socket_feature with variables of its environment set: its output and
// standard error.
std::string feature_with_env(const std::vector<std::pair<const char*, const char*>>& vars,
                             const std::vector<std::string>& steps) {
    std::vector<std::string> argv{SNMPD_SOCKET_FEATURE_PATH};
    argv.insert(argv.end(), steps.begin(), steps.end());
    std::vector<std::optional<std::string>> kept;
    for (const auto& [name, value] : vars) {
        const char* saved = std::getenv(name);
        kept.emplace_back(saved != nullptr ? std::optional<std::string>(saved) : std::nullopt);
        setenv(name, value, 1);  // NOLINT(concurrency-mt-unsafe): no other thread runs
    }
    child c = child::run(argv, true);
    for (std::size_t i = 0; i < vars.size(); ++i) {
        if (kept[i]) {
            setenv(vars[i].first, kept[i]->c_str(), 1);  // NOLINT(concurrency-mt-unsafe): no other thread runs
        } else {
            unsetenv(vars[i].first);  // NOLINT(concurrency-mt-unsafe): no other thread runs
        }
    }
    std::string out = c.output(10s);
    EXPECT_EQ(c.wait(10s), 0) << out;
    return out;
}

std::string feature_with(const char* name, const char* value, const std::vector<std::string>& steps) {
    return feature_with_env({{name, value}}, steps);
}

// This counts occurrences, so two on one line count twice. part must not be empty, or at would
// never move on.
std::size_t lines_with(const std::string& out, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = out.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
}

TEST_F(socket_abuse, a_time_unit_it_cannot_use_is_said_once_and_the_second_taken) {
    struct unit_case {
        const char* value;
        bool said;
    };
    const unit_case cases[] = {
        {"abc", true}, {"0", true},  {"3600001", true}, {"20ms", true}, {"-5", true},   {"+10", true},
        {" 10", true}, {"0x", true}, {"", false},       {"10", false},  {"0xA", false}, {"3600000", false},
    };
    for (const unit_case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string out =
            feature_with("MTS_SOCKET_TIME_UNIT_MS", c.value, {"--socket", path, "mib", "a", "mib", "b"});
        EXPECT_EQ(lines_with(out, "libmts_socket: MTS_SOCKET_TIME_UNIT_MS="), c.said ? 1u : 0u) << out;
        EXPECT_EQ(lines_with(out, "snmp_load_asap_mib"), 2u) << out;
    }
}

// A trap record 4 bytes short, as a feature process prints it, whatever
// the C library's allocator filled its heap with (its per-thread cache
// off, so that every allocation is filled).
TEST_F(socket_abuse, a_short_reply_prints_the_same_whatever_the_allocator_filled) {
    ASSERT_EQ(simctl(path, {"set", "trap", "grp", "link", "7"}).code, 0);
    const std::vector<std::vector<std::pair<const char*, const char*>>> heaps = {
        {},
        {{"MALLOC_PERTURB_", "90"}, {"GLIBC_TUNABLES", "glibc.malloc.tcache_count=0"}},
        {{"MALLOC_PERTURB_", "165"}, {"GLIBC_TUNABLES", "glibc.malloc.tcache_count=0"}},
    };
    std::vector<std::string> printed;
    for (const auto& heap : heaps) {
        knob("resize_next_reply", "-4");
        printed.push_back(feature_with_env(heap, {"--socket", path, "trap", "grp", "link"}));
    }
    for (const std::string& out : printed) EXPECT_EQ(out, printed[0]);
    // Success reads zeros past the short record; where the usable size is
    // exact (sanitizers) the library refuses it.
    if (printed[0].find("SNMP_STATUS_SUCCESS") != std::string::npos) {
        EXPECT_NE(printed[0].find("trap status 0\n"), std::string::npos) << printed[0];
    }
}

// MTS_SOCKET_DEBUG=1: one line for each connection tried and why it
// failed, and for each exchange that got no answer or a refusal; silent
// otherwise.
TEST_F(socket_abuse, with_debug_it_says_what_it_tried_and_why_it_failed) {
    const std::string file = dir.path() + "/file";
    ASSERT_TRUE(std::ofstream(file).good());
    // A socket nobody listens on any more.
    const std::string stale = dir.path() + "/stale";
    {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, stale.c_str(), stale.size() + 1);
        const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        close(fd);
        ASSERT_EQ(bound, 0);
    }
    // A daemon that refuses every request it would hold, and one that
    // takes no message as large as a registration.
    const std::string holding = dir.path() + "/holding";
    daemon_process no_holds(holding, {"--limit", "max_held_requests_per_connection=0"});
    ASSERT_TRUE(no_holds.listening());
    ASSERT_EQ(simctl(holding, {"knob", "stall", "1"}).code, 0);
    const std::string small = dir.path() + "/small";
    daemon_process small_messages(small, {"--limit", "max_message_size=100"});
    ASSERT_TRUE(small_messages.listening());
    const std::string none = dir.path() + "/none";

    struct debug_case {
        const char* label;
        const char* value;  // of MTS_SOCKET_DEBUG
        std::string where;
        const char* step;  // a socket_feature step of one word and its argument
        std::vector<std::string> said;
    };
    const debug_case cases[] = {
        {"no_such_file",
         "1",
         none,
         "mib",
         {"connecting to " + none + ", waiting up to ", none + ": no such file",
          "cmi_req_resp opcode 4858: not handed over to the daemon"}},
        {"not_a_socket", "1", file, "mib", {file + ": not a socket"}},
        {"nothing_listens", "1", stale, "mib", {stale + ": refused: nothing listens there"}},
        {"refused_by_the_daemon",
         "1",
         holding,
         "mib",
         {"connected to " + holding + " (the daemon's pid " + std::to_string(no_holds.pid()) + ")",
          "cmi_req_resp opcode 4858: the daemon refused the message: MTS_SIM_WIRE_LIMIT (0x5E000009)"}},
        {"closed_by_the_daemon",
         "1",
         small,
         "register",
         {small + ": the daemon closed the connection", "cmi_req_resp opcode 4852: sent; no answer"}},
        {"served", "1", path, "mib", {"connected to " + path}},
        {"unset", "", none, "mib", {}},
        {"zero", "0", none, "mib", {}},
        {"another_word", "yes", none, "mib", {}},
    };
    for (const debug_case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string out = feature_with("MTS_SOCKET_DEBUG", c.value, {"--socket", c.where, c.step, "x"});
        for (const std::string& line : c.said) EXPECT_EQ(lines_with(out, "libmts_socket: " + line), 1u) << out;
        // Silent unless asked, and silent about what went well.
        const std::size_t lines = lines_with(out, "libmts_socket:");
        if (c.said.empty()) {
            EXPECT_EQ(lines, 0u) << out;
        } else if (std::string(c.label) == "served") {
            EXPECT_EQ(lines, 2u) << out;  // connecting, connected
        }
    }
}

// The peer check, said: a listener of another uid is not spoken to, and
// the line names its uid. Root alone can listen as another user.
TEST_F(socket_abuse, with_debug_a_daemon_of_another_uid_is_named) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to listen as another uid";
    constexpr uid_t nobody = 65534;
    const std::string other = dir.path() + "/other";
    child listener = child::fork([&other] {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, other.c_str(), other.size() + 1);
        // Bound as root, listening as nobody: the peer's credentials are
        // the listener's at listen().
        if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return 1;
        if (setgid(nobody) != 0 || setuid(nobody) != 0 || listen(fd, 8) != 0) return 1;
        pause();
        return 0;
    });
    bool listening = false;
    for (int i = 0; i < 500 && !listening; ++i) {
        const int probe = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, other.c_str(), other.size() + 1);
        listening = connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        close(probe);
        if (!listening) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(listening);
    const std::string out = feature_with("MTS_SOCKET_DEBUG", "1", {"--socket", other, "mib", "x"});
    EXPECT_EQ(lines_with(out, "libmts_socket: " + other +
                                  ": the daemon there runs as uid 65534, neither this user "
                                  "nor root; not speaking to it"),
              1u)
        << out;
    listener.signal(SIGKILL);
    EXPECT_TRUE(listener.wait(5s).has_value());
}

// The test writes no capture at this path; setting the variable is enough to keep the transport
// away from the daemon, even though --socket names a live one. Two steps with one message show
// again that it is said once.
TEST_F(socket_abuse, a_capture_set_for_replay_keeps_it_from_any_daemon) {
    const std::string capture = dir.path() + "/capture.pcap";
    const std::string out = feature_with("MTS_STANDIN_REPLAY", capture.c_str(),
                                         {"--socket", path, "mib", "live", "register", "live"});
    EXPECT_EQ(lines_with(out, "libmts_socket: MTS_STANDIN_REPLAY is set"), 1u) << out;
    const std::string s = state();
    // Both requests would have raised this count, and "live" would stand among the mibs.
    EXPECT_EQ(count_in_state(s, "requests_handled"), "0") << s;
    EXPECT_NE(s.find("\"mibs\":[]"), std::string::npos) << s;
    // Unset or empty, it connects as always.
    const std::string served = feature_with("MTS_STANDIN_REPLAY", "", {"--socket", path, "mib", "live"});
    EXPECT_EQ(lines_with(served, "MTS_STANDIN_REPLAY"), 0u) << served;
    EXPECT_NE(state().find("\"mibs\":[\"live\"]"), std::string::npos);
}

}  // namespace
}  // namespace snmpd_test
