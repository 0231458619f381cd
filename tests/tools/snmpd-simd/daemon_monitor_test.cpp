// snmpd-simd --monitor: one decoded line per request and answer, passwords
// as ***, as text and as JSON.
#include <chrono>
#include <string>

#include "socket_test_common.hpp"

namespace snmpd_test {
namespace {

using namespace std::chrono_literals;

// Runs the daemon with its monitor on, makes library calls, then reads the lines the daemon
// printed and matches fragments of them. Each fixture picks one output form through its
// constructor, which runs before SetUp. line_with() consumes the daemon's output as it searches,
// so a test must ask for lines in the order in which they were written.
class monitor_text : public socket_test {
protected:
    monitor_text() { daemon_args = {"--monitor"}; }
};

class monitor_json : public socket_test {
protected:
    monitor_json() { daemon_args = {"--monitor=json"}; }
};

// Nothing may be held: under stall every request is refused at the bound.
class monitor_at_a_bound : public socket_test {
protected:
    monitor_at_a_bound() { daemon_args = {"--monitor", "--limit", "max_held_requests_per_connection=0"}; }
};

// The next monitor line that holds `part` (nullopt after the time).
std::optional<std::string> line_with(child& c, const std::string& part) {
    for (int i = 0; i < 50; ++i) {
        auto line = c.line_starting("", 5s);
        if (!line) return std::nullopt;
        if (line->find(part) != std::string::npos) return line;
    }
    return std::nullopt;
}

TEST_F(monitor_text, shows_each_request_and_answer_decoded_with_passwords_masked) {
    ASSERT_EQ(snmp_register_feature(handle, "watched"), 0);
    ASSERT_EQ(snmp_update_user_passwd(handle, "operator", "Secret-Pw1", "Secret-Pw2"), 0);
    const snmpd_lock_owner owner{{5, 6}};
    ASSERT_EQ(snmpd_conf_lock(handle, &owner), 0);
    // The owner that already holds the lock gets success again; only the different owner below is
    // told that it is busy.
    ASSERT_EQ(snmpd_conf_lock(handle, &owner), 0);
    const snmpd_lock_owner other{{7, 8}};
    ASSERT_EQ(snmpd_conf_lock(handle, &other), SIM_BUSY);

    child& out = daemon->process();
    std::string pid = "pid=";
    // The client library runs inside the test process, so the daemon must report this process's
    // own pid as the peer.
    pid += std::to_string(getpid());
    const auto reg = line_with(out, "-> req_resp SNMP_OPC_FEATURE_REG SNMP_OP_SET");
    ASSERT_TRUE(reg.has_value());
    EXPECT_NE(reg->find(pid), std::string::npos) << *reg;
    EXPECT_NE(reg->find("name=\"watched\""), std::string::npos) << *reg;
    const auto answer = line_with(out, "<- resp SNMP_OPC_FEATURE_REG");
    ASSERT_TRUE(answer.has_value());
    EXPECT_NE(answer->find("status=0x00000000 SNMP_STATUS_SUCCESS"), std::string::npos) << *answer;
    const auto beat = line_with(out, "-> heartbeat");
    EXPECT_TRUE(beat.has_value());
    // The first match from here on is the request, which carries the passwords; its answer comes
    // later.
    const auto passwd = line_with(out, "SNMP_OPC_USER_PASSWD");
    ASSERT_TRUE(passwd.has_value());
    EXPECT_NE(passwd->find("passwd1=*** passwd2=***"), std::string::npos) << *passwd;
    EXPECT_EQ(passwd->find("Secret"), std::string::npos) << *passwd;
    const auto busy = line_with(out, "MTS_SIM_BUSY");
    EXPECT_TRUE(busy.has_value());
    // Time stamps come first, labelled with their unit.
    ASSERT_EQ(busy->rfind("time_us=", 0), 0u) << *busy;
    // Skips the 8 characters of "time_us="; stoll then reads digits up to the first character that
    // is not one.
    EXPECT_GT(std::stoll(busy->substr(8)), 0);
}

TEST_F(monitor_json, writes_one_object_per_line) {
    ASSERT_EQ(snmp_update_user_passwd(handle, "operator", "Secret-Pw1", "Secret-Pw2"), 0);
    const auto line = line_with(daemon->process(), R"("opcode_name":"SNMP_OPC_USER_PASSWD")");
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->rfind("{\"time_us\":", 0), 0u) << *line;
    EXPECT_EQ(line->back(), '}');
    EXPECT_NE(line->find("\"passwd1\":\"***\""), std::string::npos) << *line;
    EXPECT_EQ(line->find("Secret"), std::string::npos);
    // The number beside its name, as documented.
    EXPECT_NE(line->find("\"opcode\":1811,\"opcode_name\":"), std::string::npos) << *line;
}

// A request refused at one of the daemon's bounds is shown with its
// answer, the error, like any other.
TEST_F(monitor_at_a_bound, shows_a_request_refused_at_the_bound) {
    ASSERT_EQ(simctl(path, {"knob", "stall", "1"}).code, 0);
    EXPECT_NE(snmp_register_feature(handle, "refused"), 0);
    const auto refused = line_with(daemon->process(), "<- error SNMP_OPC_FEATURE_REG");
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->find("MTS_SIM_WIRE_LIMIT"), std::string::npos) << *refused;
}

}  // namespace
}  // namespace snmpd_test
