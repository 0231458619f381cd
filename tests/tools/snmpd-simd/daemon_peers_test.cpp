// snmpd-simd against malformed and hostile peers: raw datagrams, oversized
// and truncated messages, a client that never reads, a peer of another
// uid. The daemon survives each, its state is untouched, and another
// client's calls still succeed.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "byte_order.hpp"
#include "raw_peer.hpp"
#include "socket_test_common.hpp"
#include "wire.hpp"

namespace snmpd_test {
namespace {

// Sends the daemon traffic built by hand over raw_peer connections, while the fixture's library
// handle stays connected beside it. A registration on that handle at the end of a test shows that
// only the offending connection paid for what it sent. The last tests turn the roles round: the
// test itself listens on a socket and plays a misbehaving daemon, and snmpd-simctl is the program
// under check. Tests that need a second uid switch to it in a forked child and are skipped unless
// run as root.
class daemon_peers : public socket_test {};

using namespace std::chrono_literals;
using mts_wire::bytes;

// Overwrites four bytes in place, most significant first, without checking the size; at + 4 must
// lie within b. The cases use it on header fields: offset 0 for the magic, 4 for the version, 8
// for the kind.
void put32(bytes& b, std::size_t at, std::uint32_t v) { snmpd::frame::store_be32(b.data() + at, v); }

struct malformed_case {
    const char* label;
    bytes datagram;
    std::int32_t status;  // of the error reply
    // False for datagrams too short to hold a token, for token 0 and for a foreign magic; the test
    // then leaves the reply's token unchecked. Rows that keep the default must have been sent with
    // token 7.
    bool token_echoed = true;
};

// Rows start from a regular message and spoil one thing, so the expected status tells which of the
// daemon's checks has to catch it. A new row should do the same, since with two faults the status
// would depend on the order of the checks.
std::vector<malformed_case> malformed_cases() {
    const bytes feature(260, 0);
    std::vector<malformed_case> cases;
    // On a SOCK_SEQPACKET socket recv returns 0 for an empty datagram just as for a closed peer,
    // so the daemon has to tell the two apart to answer this one.
    cases.push_back({"an empty datagram", {}, mts_wire::ERR_SHORT, false});
    cases.push_back({"three bytes", {1, 2, 3}, mts_wire::ERR_SHORT, false});
    cases.push_back({"token 0", request(mts_wire::kind::req_resp, 0, feature), mts_wire::ERR_TOKEN, false});
    bytes magic = request(mts_wire::kind::req_resp, 7, feature);
    put32(magic, 0, 0xDEADBEEF);
    cases.push_back({"another protocol", magic, mts_wire::ERR_MAGIC, false});
    bytes version = request(mts_wire::kind::req_resp, 7, feature);
    put32(version, 4, mts_wire::VERSION + 1);
    cases.push_back({"another version", version, mts_wire::ERR_VERSION});
    bytes header_only = request(mts_wire::kind::req_resp, 7, feature);
    // 60 bytes are less than a header but enough to include the token, so this reply must still
    // echo it, unlike the one for three bytes.
    header_only.resize(60);
    cases.push_back({"a cut header", header_only, mts_wire::ERR_SHORT});
    bytes truncated = request(mts_wire::kind::req_resp, 7, feature);
    // The header still announces 260 bytes of payload while only 160 arrive.
    truncated.resize(truncated.size() - 100);
    cases.push_back({"a payload shorter than its length", truncated, mts_wire::ERR_LENGTH});
    bytes unknown = request(mts_wire::kind::req_resp, 7, feature);
    put32(unknown, 8, 99);
    cases.push_back({"an unknown kind", unknown, mts_wire::ERR_KIND});
    // This kind is a known one, but only the daemon sends it; it must be refused like the unknown
    // 99.
    cases.push_back({"an answer's kind", request(mts_wire::kind::resp, 7, feature), mts_wire::ERR_KIND});
    bytes string = request(mts_wire::kind::req_resp, 7, feature, mts_wire::FLAG_PAYLOAD | mts_wire::FLAG_STR1);
    // Fills the whole field, so no byte is left for the ending NUL. FLAG_STR1 is what declares the
    // field present.
    std::memset(string.data() + 36, 'x', mts_wire::STRING_FIELD);
    cases.push_back({"an unterminated string", string, mts_wire::ERR_STRING});
    cases.push_back({"unknown flags",
                     request(mts_wire::kind::req_resp, 7, feature, 0x100 | mts_wire::FLAG_PAYLOAD),
                     mts_wire::ERR_FLAGS});
    // The 260 bytes are there but the flags are 0, so the payload is undeclared and the length is
    // what is wrong.
    cases.push_back(
        {"a payload without its flag", request(mts_wire::kind::req_resp, 7, feature, 0), mts_wire::ERR_LENGTH});
    // Flags only answers carry: refused, not served as a plain request.
    cases.push_back({"a registration flagged as more to come",
                     request(mts_wire::kind::req_resp, 7, feature, mts_wire::FLAG_PAYLOAD | mts_wire::FLAG_MORE),
                     mts_wire::ERR_FLAGS});
    cases.push_back(
        {"an asynchronous registration flagged as carrying its reply",
         request(mts_wire::kind::send_request, 7, feature, mts_wire::FLAG_PAYLOAD | mts_wire::FLAG_REPLY),
         mts_wire::ERR_FLAGS});
    // The NUL is added as a character of its own so that size() counts it, 6 bytes in all. The
    // command itself is thus well formed, and only the flags set below give a reason to refuse it.
    const std::string reset = std::string("reset") + '\0';
    mts_wire::message control;
    control.type = mts_wire::kind::control;
    control.token = 7;
    control.flags = mts_wire::FLAG_PAYLOAD | mts_wire::FLAG_MORE;
    cases.push_back({"a reset flagged as more to come", mts_wire::encode(control, reset.data(), reset.size()),
                     mts_wire::ERR_FLAGS});
    // Only the flags change; encode has already made a separate datagram for the row before.
    control.flags = mts_wire::FLAG_PAYLOAD | mts_wire::FLAG_REPLY;
    cases.push_back({"a reset flagged as carrying a reply", mts_wire::encode(control, reset.data(), reset.size()),
                     mts_wire::ERR_FLAGS});
    return cases;
}

// All rows go over one connection, so each error reply must also leave that connection usable for
// the next row.
TEST_F(daemon_peers, malformed_messages_get_an_error_reply_and_change_nothing) {
    ASSERT_EQ(snmp_register_feature(handle, "before"), 0);
    raw_peer peer(path);
    ASSERT_TRUE(peer.connected());
    // Taken after the raw peer has connected, so that the connection itself is not a difference
    // when the state is compared at the end.
    const std::string before = state();
    for (const malformed_case& c : malformed_cases()) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(peer.send(c.datagram));
        const auto answer = peer.receive();
        ASSERT_TRUE(answer.has_value());
        mts_wire::message m;
        ASSERT_EQ(mts_wire::parse(answer->data(), answer->size(), &m), 0);
        EXPECT_EQ(m.type, mts_wire::kind::error);
        EXPECT_EQ(m.status, c.status);
        if (c.token_echoed) {
            EXPECT_EQ(m.token, 7u);
        }
    }
    EXPECT_EQ(state(), before);
    EXPECT_EQ(snmp_register_feature(handle, "after"), 0);
}

// These messages have a valid header, so the refusal comes as a control_reply with status 1 and
// not as an error message.
TEST_F(daemon_peers, a_control_message_that_is_no_command_is_refused) {
    raw_peer peer(path);
    // No command at all, a real command without its ending NUL, and a terminated word that is not
    // a command.
    for (const bytes& words : {bytes{}, bytes{'s', 't', 'a', 't', 'e'}, bytes{'n', 'o', 0}}) {
        mts_wire::message m;
        m.type = mts_wire::kind::control;
        m.token = 3;
        m.flags = mts_wire::FLAG_PAYLOAD;
        ASSERT_TRUE(peer.send(mts_wire::encode(m, words.data(), words.size())));
        const auto answer = peer.receive();
        ASSERT_TRUE(answer.has_value());
        mts_wire::message a;
        ASSERT_EQ(mts_wire::parse(answer->data(), answer->size(), &a), 0);
        EXPECT_EQ(a.type, mts_wire::kind::control_reply);
        EXPECT_EQ(a.status, 1);
    }
    EXPECT_EQ(snmp_register_feature(handle, "served"), 0);
}

// Exit status 0 means done and 2 a refused argument; 1 is left for a daemon that cannot be
// reached, as in the last line of the test.
TEST_F(daemon_peers, simctl_commands_are_checked) {
    struct command_case {
        std::vector<std::string> args;
        int code;
        const char* shows;
    };
    // The rows run in order against one daemon, and the calls after the loop read what they left.
    // Limits are tried on both sides: a group of 63 characters passes and 64 is refused. Knobs
    // that would disturb later calls are put back to 0 by a later row, which must stay after the
    // one that sets them.
    const command_case cases[] = {
        {{"set", "counter_cache", "1", "2", "3", "4"}, 0, "counter cache set"},
        {{"set", "counter_cache", "1", "2", "3"}, 2, "an argument is missing"},
        {{"set", "counter_cache", "1", "2", "3", "-4"}, 2, "\"-4\" is not a number from 0 to 4294967295"},
        {{"set", "change_time", "0102030405060708"}, 0, "change time set"},
        {{"set", "change_time", "01x2"}, 2, "hexadecimal"},
        {{"set", "trap", "g", "n", "5"}, 0, "trap set"},
        {{"set", "trap", "g", std::string(300, 'n'), "5"}, 2, "up to 255"},
        {{"set", "trap", std::string(63, 'g'), std::string(255, 'n'), "5"}, 0, "trap set"},
        {{"set", "trap", std::string(64, 'g'), "n", "5"}, 2, "up to 63"},
        {{"knob", "delay_ms", "700000"}, 2, "0 to 600000"},
        {{"knob", "stall", "2"}, 2, "\"2\" is not a number from 0 to 1"},
        {{"knob", "no_such_knob", "1"}, 2, "unknown knob"},
        {{"knob", "unreachable", "x"}, 2, "\"x\" is not a number from 0 to 1"},
        {{"knob", "resize_next_reply", "70000"}, 2, "from -65536 to 65536"},
        {{"knob", "resize_next_reply", "-65536"}, 0, "resize_next_reply set to -65536"},
        {{"knob", "resize_next_reply", "0"}, 0, "resize_next_reply set to 0"},
        {{"knob", "stall", "1"}, 0, "stall set to 1"},  // the value set, echoed
        {{"knob", "stall", "0"}, 0, "stall set to 0"},
        {{"knob", "delay_ms", "0x10"}, 0, "delay_ms set to 16"},
        {{"knob", "delay_ms", "0"}, 0, "delay_ms set to 0"},
        {{"faults", "0x12f4:status=0x5D00000A"}, 0, "faults set"},
        {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
    };
    for (const command_case& c : cases) {
        const auto r = simctl(path, c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0] << " " << r.output;
        EXPECT_NE(r.output.find(c.shows), std::string::npos) << r.output;
    }
    snmp_counter_cache_params cc{};
    ASSERT_EQ(snmp_get_counter_cache_params(handle, &cc), 0);
    // The values come from the first row; the two refused rows after it must not have changed
    // them.
    EXPECT_EQ(cc.value[0], 1u);
    EXPECT_EQ(cc.value[3], 4u);
    unsigned char t[8];
    EXPECT_EQ(snmp_get_mgmt_conf_last_change_time(handle, t, sizeof t), 0);
    // Sixteen hexadecimal digits make eight bytes, so the last is 0x08. The refused "01x2" ran
    // later and must have left them alone.
    EXPECT_EQ(t[7], 8);
    std::uint32_t status = 0;
    EXPECT_EQ(snmp_get_trap_status(handle, "g", "n", &status), 0);
    EXPECT_EQ(status, 5u);
    // Nothing listens at this path.
    EXPECT_EQ(simctl(dir.path() + "/nobody", {"state"}).code, 1);
}

TEST_F(daemon_peers, an_oversized_message_disconnects_its_sender_alone) {
    raw_peer peer(path);
    int size = 1 << 20;
    // A datagram has to fit the sender's buffer whole, or send fails before the daemon sees
    // anything.
    setsockopt(peer.fd(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // The payload alone is MAX_MESSAGE bytes, so with its header the message is over the bound.
    ASSERT_TRUE(peer.send(request(mts_wire::kind::req_resp, 1, bytes(mts_wire::MAX_MESSAGE, 0))));
    const auto answer = peer.receive();
    ASSERT_TRUE(answer.has_value());
    // raw_peer reports a closed connection as an empty answer and no answer as an empty optional;
    // the line above rules out the second.
    EXPECT_TRUE(answer->empty());  // closed
    EXPECT_EQ(snmp_register_feature(handle, "served"), 0);
}

TEST_F(daemon_peers, a_client_that_never_reads_is_disconnected_alone) {
    raw_peer peer(path);
    // A heartbeat is small and is answered, so repeating it piles up answers that this peer never
    // collects.
    const bytes beat = request(mts_wire::kind::heartbeat, 1, {}, 0);
    bool cut_off = false;
    // Bounded by count and time: the daemon keeps 1024 answers for it
    // beyond what its socket buffer holds.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 200000 && !cut_off && std::chrono::steady_clock::now() < give_up; ++i) {
        // MSG_NOSIGNAL turns a closed connection into an error return; without it SIGPIPE would
        // end the test program. MSG_DONTWAIT keeps a full buffer from blocking past the time
        // limit.
        if (::send(peer.fd(), beat.data(), beat.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
            // A full buffer only means the daemon is behind, so the loop waits up to 10 ms for
            // room and tries again. Any other error is taken as the disconnection looked for.
            if (errno == EAGAIN) {
                pollfd p{peer.fd(), POLLOUT, 0};
                ::poll(&p, 1, 10);
                continue;
            }
            cut_off = true;
        }
    }
    EXPECT_TRUE(cut_off);
    EXPECT_EQ(snmp_register_feature(handle, "served"), 0);
}

// One process may hold every connection here: the bound on all of them.
class daemon_connections : public socket_test {
protected:
    // Raised so that the bound for one process is not met before the bound on all connections,
    // which is the one tested.
    daemon_connections() { daemon_args = {"--limit", "max_connections_per_process=4096"}; }
};

TEST_F(daemon_connections, a_client_above_the_bound_is_closed_and_the_others_go_on) {
    ASSERT_EQ(snmp_register_feature(handle, "first"), 0);  // this handle is one client
    // The peers are kept so that their connections stay open; one destroyed inside the loop would
    // give its place back and the bound would never be reached.
    std::vector<std::unique_ptr<raw_peer>> peers;
    bool refused = false;
    // 256 clients at most; bounded at 300 connections.
    for (int i = 0; i < 300 && !refused; ++i) {
        peers.push_back(std::make_unique<raw_peer>(path));
        ASSERT_TRUE(peers.back()->connected());
        // Refused: closed unanswered (perhaps before the request is sent).
        if (!peers.back()->send(request(mts_wire::kind::heartbeat, 1, {}, 0))) {
            refused = true;
            break;
        }
        const auto answer = peers.back()->receive();
        ASSERT_TRUE(answer.has_value());
        // The second way a refusal shows: the send went through, but the connection was closed
        // without an answer. The refused peer is in the vector too and is counted below.
        refused = answer->empty();
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(peers.size(), 256u);  // 255 served beside the handle, the next refused
    EXPECT_EQ(snmp_register_feature(handle, "served"), 0);
    // simctl needs a connection of its own, and all 256 places are taken until these are closed.
    peers.clear();
    EXPECT_EQ(simctl(path, {"state"}).code, 0);
}

TEST_F(daemon_peers, a_peer_of_another_uid_is_closed_at_once) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a peer as another uid";
    // Let the other uid reach the socket at all; the daemon's check remains.
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    child c = child::fork([this] {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. Each failure has its own exit status, so the value reported by the parent tells
        // which step went wrong.
        if (setgid(65534) != 0 || setuid(65534) != 0) return 3;
        // Connected only after the change of uid, since the kernel records a peer's credentials at
        // connect time.
        raw_peer peer(path);
        if (!peer.connected()) return 4;
        (void)peer.send(request(mts_wire::kind::heartbeat, 1, {}, 0));  // it may be closed already
        const auto answer = peer.receive();
        return answer.has_value() && answer->empty() ? 0 : 5;  // closed, unanswered
    });
    EXPECT_EQ(c.wait(10s), 0);
    EXPECT_EQ(snmp_register_feature(handle, "served"), 0);
    // The text runs from the opening brace to the closing one with this process as its only entry,
    // so a heartbeat counted for the child's pid would break the match.
    std::string beats = R"("heartbeats":{")";
    beats += std::to_string(getpid());
    beats += "\":1}";
    EXPECT_NE(state().find(beats), std::string::npos);
}

TEST(daemon_of_another_uid, is_not_spoken_to) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a daemon as another uid";
    temp_dir dir;
    const std::string own = dir.path() + "/nobody";
    // Search permission on the outer directory lets uid 65534 reach its own directory below, which
    // stays closed to others with 0700.
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
    const std::string path = own + "/sock";
    // The daemon runs as uid 65534 in a directory of that user's own.
    child d = child::fork([&path] {
        if (setgid(65534) != 0 || setuid(65534) != 0) return 3;
        execl(simd_path(), simd_path(), "--socket", path.c_str(), static_cast<char*>(nullptr));
        return 4;
    });
    // A child that left early with 3 or 4 never prints this line, so a failed setup stops the test
    // here.
    ASSERT_TRUE(d.line_starting("snmpd-simd: listening on", 10s).has_value());
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);  // root may connect anyway; the check is the peer's uid
    // Opening succeeds although the daemon is the wrong one; the refusal is expected from the
    // calls that follow.
    const mts_handle h = mts_socket_open(path.c_str());
    ASSERT_GT(h, 0);
    std::uint32_t token = 0;
    EXPECT_EQ(snmp_register_feature_async(h, "x", &token), 0x40490009);  // never handed over
    EXPECT_EQ(snmp_update_user_passwd(h, "operator", "ABCDEFGH", "01234567"), -1);
    mts_socket_close(h);
    // Nor does the control program send it a command.
    const auto r = simctl(path, {"faults", "4852:lost"});
    // Status 1, as for an unreachable daemon, so the uid in the message is what shows the real
    // reason.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("runs as uid 65534"), std::string::npos) << r.output;
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait(10s), 0);
}

}  // namespace
}  // namespace snmpd_test

namespace snmpd_test {
namespace {

// A peer that answers snmpd-simctl with datagrams that are not its answer,
// every 50 ms: simctl gives up at its one deadline (5 s) all the same.
TEST(simctl_against_a_babbling_peer, gives_up_at_its_one_deadline) {
    temp_dir dir;
    const std::string path = dir.path() + "/sock";
    // SOCK_SEQPACKET keeps message boundaries, so each send arrives as one datagram.
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // cppcheck-suppress resourceLeak ; a failed ASSERT ends the test, and the program closes it
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    // cppcheck-suppress resourceLeak ; a failed ASSERT ends the test, and the program closes it
    ASSERT_EQ(listen(listener, 4), 0);
    // Started only once the socket is listening, so that its connect cannot come too early.
    child ctl = child::run({simctl_path(), "--socket", path, "state"}, true);
    // accept4 would block for good if simctl never connected; polling first limits the wait to 10
    // s.
    pollfd p{listener, POLLIN, 0};
    // cppcheck-suppress resourceLeak ; a failed ASSERT ends the test, and the program closes it
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    mts_wire::message junk;
    junk.type = mts_wire::kind::control_reply;
    // The kind is right and only the token is foreign, so simctl has to skip these by token and
    // keep waiting.
    junk.token = 99;  // not simctl's
    const bytes d = mts_wire::encode(junk, nullptr, 0);
    std::optional<int> code;
    // A deadline restarted by each datagram would never pass at this pace. 300 rounds of 50 ms
    // give three times the 5 s allowed, enough to tell a late exit from none.
    for (int i = 0; i < 300 && !code; ++i) {  // 15 s at most
        ::send(peer, d.data(), d.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // Sets the pace and looks for the exit at once: the result stays empty while simctl runs,
        // and its status ends the loop.
        code = ctl.wait(50ms);
    }
    EXPECT_EQ(code, 1);
    EXPECT_NE(ctl.output(1s).find("no answer"), std::string::npos);
    close(peer);
    close(listener);
}

// A peer of the same user that answers a command with pieces that never
// end (each flagged FLAG_MORE): snmpd-simctl stops at the largest answer a
// daemon sends and says so in one line, for a short answer (state) and a
// long wait alike, instead of growing until memory runs out.
TEST(simctl_against_an_endless_answer, stops_at_the_answer_bound) {
    // Each command gets its own socket and its own simctl, so the second round does not depend on
    // how the first ended.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"state"},
          std::vector<std::string>{"wait", "snmp_register_feature", "--timeout", "20000"}}) {
        SCOPED_TRACE(command[0]);
        temp_dir dir;
        const std::string path = dir.path() + "/sock";
        const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(listener, 4), 0);
        std::vector<std::string> args{simctl_path(), "--socket", path};
        args.insert(args.end(), command.begin(), command.end());
        child ctl = child::run(args, true);
        pollfd p{listener, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(peer, 0);
        // Room for the largest message, because recv cuts off and drops whatever part of a
        // datagram does not fit.
        bytes asked(mts_wire::MAX_MESSAGE);
        pollfd q{peer, POLLIN, 0};
        ASSERT_EQ(poll(&q, 1, 10000), 1);
        const ssize_t n = ::recv(peer, asked.data(), asked.size(), 0);
        mts_wire::message m;
        // A failed or empty recv becomes length 0, which parse refuses, so a negative count never
        // turns into a huge size.
        ASSERT_EQ(mts_wire::parse(asked.data(), n > 0 ? static_cast<std::size_t>(n) : 0, &m), 0);
        mts_wire::message piece;
        piece.type = mts_wire::kind::control_reply;
        // The token of the request makes the pieces count as its answer; with a foreign one simctl
        // would skip them, as in the test above, and never reach the bound.
        piece.token = m.token;
        piece.flags = mts_wire::FLAG_PAYLOAD | mts_wire::FLAG_MORE;
        // Full payloads reach the bound in the fewest sends.
        const bytes filler(mts_wire::MAX_PAYLOAD, '{');
        const bytes d = mts_wire::encode(piece, filler.data(), filler.size());
        // Twice the bound's worth of pieces at most; simctl leaves first.
        const std::size_t pieces = 2 * mts_wire::MAX_ANSWER_BYTES / mts_wire::MAX_PAYLOAD;
        for (std::size_t i = 0; i < pieces; ++i) {
            pollfd w{peer, POLLOUT, 0};
            // This send may block, so poll waits for room first, 10 s at most. Failure here is the
            // expected end: simctl has closed its side, and the checks below decide whether it
            // left for the right reason.
            if (poll(&w, 1, 10000) != 1 || ::send(peer, d.data(), d.size(), MSG_NOSIGNAL) < 0) break;
        }
        EXPECT_EQ(ctl.wait(10s), 1);
        const std::string said = ctl.output(1s);
        EXPECT_NE(said.find("larger than any the daemon sends"), std::string::npos) << said.substr(0, 200);
        EXPECT_LT(said.size(), 300u);  // one line, not the answer
        close(peer);
        close(listener);
    }
}

}  // namespace
}  // namespace snmpd_test
