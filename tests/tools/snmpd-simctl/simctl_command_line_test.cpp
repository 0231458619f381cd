// snmpd-simctl's command line as a user meets it: what the daemon's tables
// refuse is refused before anything is sent (exit 2, one line naming the
// value and its range, or the closest known name), --help lists every
// command and knob, --version contacts nothing, and a `wait`'s time-out is
// read by the one number rule on both sides. Every process started here is
// ended by its pid.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "control_commands.hpp"
#include "daemon_members.hpp"
#include "process_fixture.hpp"
#include "raw_peer.hpp"
#include "sim_knobs.hpp"
#include "socket_test_common.hpp"

namespace snmpd_test {
namespace {

using namespace std::chrono_literals;

const std::string TRY = "Try 'snmpd-simctl --help' for more information.\n";

program_run run_simctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{simctl_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_to_end(argv);
}

struct usage_case {
    const char* label;
    std::vector<std::string> args;
    const char* said;  // the first line, after "snmpd-simctl: "
};

// No daemon is on the path: a usage error is found before connecting.
TEST(snmpd_simctl_command_line, what_the_tables_refuse_is_a_usage_error_before_connecting) {
    temp_dir dir;
    const std::string path = dir.path() + "/sock";
    const usage_case cases[] = {
        {"no_command", {}, "no command given"},
        {"unknown_option", {"--sock", path, "state"}, "unknown option \"--sock\""},
        {"misspelt_command", {"stat"}, R"(unknown command "stat"; did you mean "state"?)"},
        {"misspelt_setting", {"set", "trp", "g", "n", "1"}, R"(unknown command "set trp"; did you mean "trap"?)"},
        {"argument_missing", {"set", "trap", "g"}, "set trap: GROUP NAME STATUS (an argument is missing)"},
        {"argument_too_many", {"reset", "now"}, "reset: one argument too many, \"now\" (reset)"},
        {"malformed_status",
         {"set", "trap", "g", "n", "0x"},
         "set trap: STATUS \"0x\" is not a number from 0 to 4294967295"},
        {"counter_with_a_plus",
         {"set", "counter_cache", "1", "2", "+3", "4"},
         "set counter_cache: \"+3\" is not a number from 0 to 4294967295"},
        {"odd_hex",
         {"set", "change_time", "abc"},
         "set change_time: \"abc\" is not up to 1024 bytes in hexadecimal, two digits a byte"},
        {"misspelt_knob", {"knob", "stal", "1"}, R"(knob: unknown knob "stal"; did you mean "stall"?)"},
        {"knob_out_of_range",
         {"knob", "delay_ms", "600001"},
         "knob delay_ms: \"600001\" is not a number from 0 to 600000"},
        {"knob_negative_count",
         {"knob", "lose_next_replies", "-1"},
         "knob lose_next_replies: \"-1\" is not a number from 0 to 2147483647"},
        {"misspelt_option", {"calls", "--jsn"}, R"(calls: unknown option "--jsn"; did you mean "--json"?)"},
        {"since_negative",
         {"calls", "--since", "-1"},
         "calls --since: \"-1\" is not a number from 0 to 9223372036854775807"},
        {"option_without_value", {"wait", "4852", "--timeout"}, "wait --timeout: needs a value (MS)"},
        {"wait_too_long",
         {"wait", "4852", "--timeout", "3600001"},
         "wait --timeout: \"3600001\" is not a number from 0 to 3600000"},
        {"misspelt_call",
         {"wait", "snmp_register_featur"},
         "wait: unknown call \"snmp_register_featur\" (a function's name or a known opcode); did you mean "
         "\"snmp_register_feature\"?"},
        {"unknown_opcode", {"wait", "9999"}, "wait: unknown call \"9999\" (a function's name or a known opcode)"},
        {"unreadable_scenario", {"load", dir.path() + "/none.json"}, "none.json: No such file or directory"},
    };
    for (const usage_case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args{"--socket", path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (std::string(c.label) == "unknown_option") args = c.args;
        const program_run r = run_simctl(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(r.all.rfind("snmpd-simctl: ", 0), 0u) << r.all;
        const std::string first = r.all.substr(0, r.all.find('\n') + 1);
        EXPECT_NE(first.find(c.said), std::string::npos) << r.all;
        EXPECT_EQ(r.all.substr(first.size()), TRY);
    }
}

TEST(snmpd_simctl_command_line, help_lists_every_command_and_knob_and_the_exit_statuses) {
    const program_run r = run_simctl({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, r.all) << "all of it on standard output";
    for (const auto& c : snmpd_simd::COMMANDS) {
        const std::string synopsis = c.id == snmpd_simd::command_id::load ? "FILE" : c.synopsis;
        EXPECT_NE(r.out.find("\n  " + std::string(c.words) + (synopsis.empty() ? "" : " " + synopsis)),
                  std::string::npos)
            << c.words;
    }
    for (const auto& k : sim_core::SIM_KNOBS)
        EXPECT_NE(r.out.find("\n  " + std::string(k.name) + " " + std::to_string(k.low) + " to "),
                  std::string::npos)
            << k.name;
    for (const auto& k : snmpd_simd::DAEMON_KNOBS)
        EXPECT_NE(r.out.find("\n  " + std::string(k.name) + " " + std::to_string(k.low) + " to "),
                  std::string::npos)
            << k.name;
    for (const char* part :
         {"Exit status:\n  0  ", "\n  1  ", "\n  2  a usage error", SNMPD_CLIENT_DOC_DIR "/host-daemon.md"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part;
}

// A listening socket nobody accepts on: --version and --help leave it
// without a connection.
TEST(snmpd_simctl_command_line, version_and_help_contact_nothing) {
    temp_dir dir;
    const std::string path = dir.path() + "/sock";
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // cppcheck-suppress resourceLeak ; a failed ASSERT ends the test, and the program closes it
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    // cppcheck-suppress resourceLeak ; a failed ASSERT ends the test, and the program closes it
    ASSERT_EQ(listen(fd, 4), 0);
    const program_run version = run_simctl({"--socket", path, "--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.all, "snmpd-simctl (snmpd-client) 1.0.0\n");
    EXPECT_EQ(run_simctl({"--socket", path, "--help"}).code, 0);
    EXPECT_LT(accept(fd, nullptr, nullptr), 0) << "a connection was made";
    EXPECT_EQ(errno, EAGAIN);
    close(fd);
}

// `wait --timeout 0x7530` means 30000 ms to the daemon and to snmpd-simctl
// alike, which waits that long plus its own allowance (before, it read 0
// and gave up after 5 s while the daemon still waited).
TEST(snmpd_simctl_command_line, a_wait_time_out_is_read_alike_on_both_sides) {
    struct wait_case {
        const char* label;
        std::vector<std::string> words;
        std::int64_t wait_ms;
    };
    const wait_case cases[] = {
        {"hex", {"wait", "4852", "--timeout", "0x7530"}, 30000},
        {"decimal", {"wait", "snmpd_conf_lock", "--feature", "f", "--timeout", "30000"}, 30000},
        {"default", {"wait", "4852"}, snmpd_simd::DEFAULT_WAIT_MS},
        {"the_last_given", {"wait", "4852", "--timeout", "10", "--timeout", "0x14"}, 20},
        {"not_a_wait", {"calls", "--since", "0x10"}, 0},
    };
    for (const wait_case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string error;
        const auto p = snmpd_simd::parse_command(c.words, &error);
        ASSERT_TRUE(p.has_value()) << error;
        EXPECT_EQ(snmpd_simd::command_wait_ms(*p), c.wait_ms);
    }
}

class simctl_against_a_daemon : public socket_test {
protected:
    // The daemon's answer to words sent past snmpd-simctl's checks: its
    // status and text.
    [[nodiscard]] std::pair<std::int32_t, std::string> control(const std::vector<std::string>& words) const {
        raw_peer peer(path);
        bytes text;
        for (const std::string& w : words) text.insert(text.end(), w.c_str(), w.c_str() + w.size() + 1);
        if (!peer.send(request(mts_wire::kind::control, 7, text))) return {-1, "not sent"};
        const auto answer = peer.receive();
        mts_wire::message m;
        if (!answer || mts_wire::parse(answer->data(), answer->size(), &m) != 0) return {-1, "no answer"};
        return {m.status, std::string(reinterpret_cast<const char*>(m.payload), m.payload_length)};
    }
};

// The daemon refuses what snmpd-simctl refuses, in the same words (status
// 1, so that a program speaking the control protocol learns why), and
// reads numbers by the same rule.
TEST_F(simctl_against_a_daemon, the_daemon_refuses_the_same_words_and_reads_numbers_alike) {
    const usage_case refused[] = {
        {"misspelt_knob", {"knob", "stal", "1"}, R"(knob: unknown knob "stal"; did you mean "stall"?)"},
        {"knob_with_a_blank",
         {"knob", "delay_ms", " 5"},
         "knob delay_ms: \" 5\" is not a number from 0 to 600000"},
        {"argument_missing", {"set", "trap", "g"}, "set trap: GROUP NAME STATUS (an argument is missing)"},
        {"misspelt_call",
         {"wait", "snmp_register_featur"},
         "wait: unknown call \"snmp_register_featur\" (a function's name or a known opcode); did you mean "
         "\"snmp_register_feature\"?"},
        {"misspelt_command", {"stat"}, R"(unknown command "stat"; did you mean "state"?; commands: state | )"},
    };
    for (const usage_case& c : refused) {
        SCOPED_TRACE(c.label);
        const auto [status, text] = control(c.args);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(text.rfind(c.said, 0), 0u) << text;
    }
    EXPECT_EQ(simctl(path, {"knob", "delay_ms", "0x10"}).output, "knob delay_ms set to 16\n");
    EXPECT_EQ(simctl(path, {"set", "counter_cache", "0x10", "2", "3", "4"}).code, 0);
    EXPECT_NE(state().find("\"counter_cache\":[16,2,3,4]"), std::string::npos);
    const auto r = simctl(path, {"wait", "snmp_register_feature", "--timeout", "0x1"});
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("wait: no snmp_register_feature served in time"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace snmpd_test
