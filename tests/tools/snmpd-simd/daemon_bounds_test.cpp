// snmpd-simd against abusive clients, one row each: a flood while stalled,
// a flood while delayed, many connections from one process, more
// connections than the daemon serves, a message above the size bound,
// connections that never read past the bound on all queued answers, huge
// names in the state, 64 state requests at once. At each bound the
// offending client is refused or disconnected, what it left is freed, and
// the others (a control program among them) go on.
#include <signal.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "raw_peer.hpp"
#include "socket_test_common.hpp"

namespace snmpd_test {
namespace {

using namespace std::chrono_literals;

// What a row gets: its daemon and a handle on it.
struct bounds_run {
    const std::string& path;
    mts_handle handle;
    daemon_process& daemon;

    [[nodiscard]] std::string state() const { return simctl(path, {"state"}).output; }
    // A number the state shows under "key" (-1: not shown).
    [[nodiscard]] long long count(const std::string& key) const {
        const std::string s = state();
        const auto at = s.find("\"" + key + "\":");
        return at == std::string::npos ? -1 : std::stoll(s.substr(at + key.size() + 3));
    }
    // Waits (bounded) until the state shows `value` under `key`.
    [[nodiscard]] bool shows(const std::string& key, long long value) const {
        for (int i = 0; i < 200; ++i) {
            if (count(key) == value) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

// Sends `n` registrations with tokens 1..n and collects the tokens answered
// with ERR_LIMIT until `refusals` came (or a bounded wait ran out).
std::vector<std::uint32_t> flood(raw_peer& peer, std::uint32_t n, std::size_t refusals) {
    const bytes feature(260, 0);
    for (std::uint32_t t = 1; t <= n; ++t) {
        if (!peer.send(request(mts_wire::kind::req_resp, t, feature))) break;
    }
    std::vector<std::uint32_t> refused;
    while (refused.size() < refusals) {
        const auto answer = peer.receive(5s);
        if (!answer || answer->empty()) break;
        mts_wire::message m;
        if (mts_wire::parse(answer->data(), answer->size(), &m) == 0 && m.type == mts_wire::kind::error &&
            m.status == mts_wire::ERR_LIMIT)
            refused.push_back(m.token);
    }
    return refused;
}

struct abusive_client {
    const char* label;
    std::vector<std::string> daemon_args;
    void (*body)(const bounds_run&);
};

void flood_while_stalled(const bounds_run& r) {
    ASSERT_EQ(simctl(r.path, {"knob", "stall", "1"}).code, 0);
    auto flooder = std::make_unique<raw_peer>(r.path);
    // 64 held for it, the six beyond refused.
    EXPECT_EQ(flood(*flooder, 70, 6), (std::vector<std::uint32_t>{65, 66, 67, 68, 69, 70}));
    EXPECT_TRUE(r.shows("held_requests", 64));
    EXPECT_NE(r.state().find("\"stall\":1"), std::string::npos);
    raw_peer other(r.path);  // another connection is still held for
    ASSERT_TRUE(other.send(request(mts_wire::kind::req_resp, 9, bytes(260, 0))));
    EXPECT_TRUE(r.shows("held_requests", 65));
    flooder.reset();  // what it left goes with it
    EXPECT_TRUE(r.shows("held_requests", 1));
    ASSERT_EQ(simctl(r.path, {"knob", "stall", "0"}).code, 0);
    const auto answer = other.receive();
    ASSERT_TRUE(answer.has_value());
    mts_wire::message m;
    ASSERT_EQ(mts_wire::parse(answer->data(), answer->size(), &m), 0);
    EXPECT_EQ(m.type, mts_wire::kind::resp);
    EXPECT_EQ(m.token, 9u);
}

void flood_while_delayed(const bounds_run& r) {
    ASSERT_EQ(simctl(r.path, {"knob", "delay_ms", "600000"}).code, 0);
    auto flooder = std::make_unique<raw_peer>(r.path);
    EXPECT_EQ(flood(*flooder, 258, 2), (std::vector<std::uint32_t>{257, 258}));
    EXPECT_TRUE(r.shows("delayed_replies", 256));
    // Heart-beats are never delayed, and never refused.
    ASSERT_TRUE(flooder->send(request(mts_wire::kind::heartbeat, 1000, {}, 0)));
    const auto beat = flooder->receive();
    ASSERT_TRUE(beat.has_value() && !beat->empty());
    flooder.reset();
    EXPECT_TRUE(r.shows("delayed_replies", 0));
    ASSERT_EQ(simctl(r.path, {"knob", "delay_ms", "0"}).code, 0);
    EXPECT_EQ(snmp_register_feature(r.handle, "served"), 0);
}

void many_connections_from_one_process(const bounds_run& r) {
    ASSERT_EQ(snmp_register_feature(r.handle, "first"), 0);  // the handle is one of its 64
    std::vector<std::unique_ptr<raw_peer>> peers;
    bool refused = false;
    for (int i = 0; i < 80 && !refused; ++i) {
        peers.push_back(std::make_unique<raw_peer>(r.path));
        ASSERT_TRUE(peers.back()->connected());
        // Refused: closed unanswered (perhaps before the request is sent).
        if (!peers.back()->send(request(mts_wire::kind::heartbeat, 1, {}, 0))) break;
        const auto answer = peers.back()->receive();
        ASSERT_TRUE(answer.has_value());
        refused = answer->empty();
    }
    EXPECT_EQ(peers.size(), 64u);  // 63 beside the handle, the next refused
    // Everyone else still gets in: a control program, another process.
    EXPECT_EQ(simctl(r.path, {"reset"}).code, 0);
    child other = child::fork([&r] {
        const mts_handle h = mts_socket_open(r.path.c_str());
        return h > 0 && snmp_register_feature(h, "other") == 0 ? 0 : 1;
    });
    EXPECT_EQ(other.wait(20s), 0);
}

void more_connections_than_served(const bounds_run& r) {
    ASSERT_EQ(snmp_register_feature(r.handle, "first"), 0);
    std::vector<std::unique_ptr<raw_peer>> peers;
    peers.reserve(7);
    for (int i = 0; i < 7; ++i) peers.push_back(std::make_unique<raw_peer>(r.path));
    // The eight are all served (a heart-beat each) ...
    for (auto& p : peers) {
        ASSERT_TRUE(p->send(request(mts_wire::kind::heartbeat, 1, {}, 0)));
        const auto answer = p->receive();
        ASSERT_TRUE(answer.has_value() && !answer->empty());
    }
    // ... a control program still gets in to look and to reset ...
    EXPECT_EQ(simctl(r.path, {"state"}).code, 0);
    EXPECT_EQ(simctl(r.path, {"reset"}).code, 0);
    EXPECT_NE(r.state().find("\"control_clients\":1"), std::string::npos);
    // ... and a feature's request on such a connection closes it.
    raw_peer late(r.path);
    ASSERT_TRUE(late.send(request(mts_wire::kind::heartbeat, 1, {}, 0)));
    const auto answer = late.receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->empty());
    EXPECT_EQ(snmp_register_feature(r.handle, "still served"), 0);
}

void message_above_max_message_size(const bounds_run& r) {
    raw_peer peer(r.path);
    ASSERT_TRUE(peer.send(request(mts_wire::kind::req_resp, 1, bytes(1000, 0))));
    const auto answer = peer.receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->empty());  // closed
    EXPECT_EQ(snmp_register_feature(r.handle, "served"), 0);
}

void unread_answers_over_max_reply_bytes(const bounds_run& r) {
    snmp_sys_info info{};
    info.info_type = 1;
    ASSERT_EQ(snmp_set_sys_info(r.handle, &info), 0);
    // A system information query: each answer carries the 1032-byte record.
    bytes record(1032, 0);
    record[3] = 1;  // info_type 1, big-endian
    mts_wire::message get;
    get.type = mts_wire::kind::req_resp;
    get.opcode = 1812;
    get.op_kind = 1;
    get.flags = mts_wire::FLAG_PAYLOAD | mts_wire::FLAG_SLOT;
    // Each asks 700 times (under max_replies_per_connection) and reads
    // nothing; together their answers pass 1 MiB, and the one holding
    // the most goes: the first.
    raw_peer first(r.path);
    raw_peer second(r.path);
    for (raw_peer* p : {&first, &second}) {
        for (std::uint32_t t = 1; t <= 700; ++t) {
            get.token = t;
            ASSERT_TRUE(p->send(mts_wire::encode(get, record.data(), record.size())));
        }
        ASSERT_TRUE(r.shows("requests_handled", p == &first ? 701 : 1401));
    }
    // The first reads what reached its socket, then the end.
    int got = 0;
    bool ended = false;
    for (int i = 0; i < 800 && !ended; ++i) {
        const auto a = first.receive();
        if (!a.has_value()) break;
        ended = a->empty();
        got += ended ? 0 : 1;
    }
    EXPECT_TRUE(ended);
    EXPECT_LT(got, 700);
    // The second is served still: all 700 answers, then a heart-beat's.
    int answers = 0;
    for (int i = 0; i < 700; ++i) answers += second.receive().has_value() ? 1 : 0;
    EXPECT_EQ(answers, 700);
    ASSERT_TRUE(second.send(request(mts_wire::kind::heartbeat, 1000, {}, 0)));
    const auto beat = second.receive();
    ASSERT_TRUE(beat.has_value() && !beat->empty());
}

void huge_names_in_the_state(const bounds_run& r) {
    // 80 users of 11000 control bytes each: every byte is written \u00XX,
    // the state is over 5 MB and comes in many datagrams.
    for (int i = 0; i < 80; ++i) {
        std::string name(11000, '\x01');
        name[0] = static_cast<char>('A' + i % 26);
        name[1] = static_cast<char>('A' + i / 26);
        ASSERT_EQ(snmp_if_common_role_user_not_assigned(name.c_str(), r.handle), 0) << i;
    }
    const auto s = simctl(r.path, {"state"});
    ASSERT_EQ(s.code, 0) << s.output.substr(0, 200);
    EXPECT_GT(s.output.size(), 80u * 11000u * 6u);
    EXPECT_EQ(s.output.substr(s.output.size() - 2), "}\n");  // whole, to its end
    temp_dir dir;
    const std::string file = dir.path() + "/state.json";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    const bool written = std::fwrite(s.output.data(), 1, s.output.size(), f) == s.output.size();
    ASSERT_EQ(std::fclose(f), 0);
    ASSERT_TRUE(written);
    child check = child::run({"/usr/bin/python3", "-c",
                              "import json,sys; d=json.load(open(sys.argv[1])); "
                              "assert len(d['users_without_role']) == 80",
                              file},
                             true);
    EXPECT_EQ(check.wait(30s), 0) << check.output(1s);
}

void state_requests_at_once(const bounds_run& r) {
    // A state of about 260 KB (five datagrams): more than the asker's
    // socket takes, so that its answers wait in the daemon, whatever
    // the speed of either side. Few monitor lines: the pipe is read
    // after the commands.
    for (int i = 0; i < 4; ++i) {
        std::string name(11000, '\x01');
        name[0] = static_cast<char>('A' + i);
        ASSERT_EQ(snmp_if_common_role_user_not_assigned(name.c_str(), r.handle), 0);
    }
    raw_peer asker(r.path);
    raw_peer feature(r.path);
    for (raw_peer* p : {&asker, &feature}) {  // both taken in by the daemon
        ASSERT_TRUE(p->send(request(mts_wire::kind::heartbeat, 99, {}, 0)));
        ASSERT_TRUE(p->receive().has_value());
    }
    // The daemon stopped while the 64 commands and then a registration
    // arrive: it finds them all waiting at once, whatever the speed of
    // either side.
    r.daemon.process().signal(SIGSTOP);
    struct resume {
        explicit resume(daemon_process& daemon) : d(daemon) {}
        ~resume() { d.process().signal(SIGCONT); }
        resume(const resume&) = delete;
        resume& operator=(const resume&) = delete;
        daemon_process& d;
    } resumed{r.daemon};
    const std::string words = std::string("state") + '\0';
    mts_wire::message m;
    m.type = mts_wire::kind::control;
    m.flags = mts_wire::FLAG_PAYLOAD;
    for (std::uint32_t t = 1; t <= 64; ++t) {
        m.token = t;
        ASSERT_TRUE(asker.send(mts_wire::encode(m, words.data(), words.size())));
    }
    bytes beside(260, 0);
    std::memcpy(beside.data(), "beside", 6);
    ASSERT_TRUE(feature.send(request(mts_wire::kind::req_resp, 1, beside)));
    r.daemon.process().signal(SIGCONT);
    // The asker reads nothing yet: the registration is served beside
    // its commands, not after all 64.
    const auto registered = feature.receive();
    ASSERT_TRUE(registered.has_value() && !registered->empty());
    // Pieces of states answered before that registration's answer, in
    // the monitor's order (the order the daemon served them in): all 64
    // states are 320.
    int states_before = 0;
    bool asked = false;
    for (int i = 0; i < 100000; ++i) {
        const auto line = r.daemon.process().line_starting("", 10s);
        ASSERT_TRUE(line.has_value());
        if (line->find("<- control_reply") != std::string::npos) ++states_before;
        if (line->find("name=\"beside\"") != std::string::npos) asked = true;
        if (asked && line->find("<- resp SNMP_OPC_FEATURE_REG") != std::string::npos) break;
    }
    EXPECT_LT(states_before, 64);
    // Then every answer comes, whole.
    std::uint32_t answered = 0;
    while (answered < 64) {
        const auto a = asker.receive();
        ASSERT_TRUE(a.has_value() && !a->empty());
        mts_wire::message reply;
        ASSERT_EQ(mts_wire::parse(a->data(), a->size(), &reply), 0);
        if ((reply.flags & mts_wire::FLAG_MORE) == 0) ++answered;
    }
}

void unread_commands_over_max_queued_commands(const bounds_run& r) {
    // Each connection leaves 600 heart-beat answers unread, more than
    // its socket takes, so that its commands wait in the daemon; then
    // sends two commands of 60 KB. The fifth waiting command is one
    // too many: the first connection (two waiting, the longest) goes,
    // the others stay and are answered once they read.
    std::vector<std::unique_ptr<raw_peer>> peers;
    const std::string words = std::string("load") + '\0' + std::string(60000, 'x') + '\0';
    mts_wire::message m;
    m.type = mts_wire::kind::control;
    m.flags = mts_wire::FLAG_PAYLOAD;
    for (int p = 0; p < 3; ++p) {
        peers.push_back(std::make_unique<raw_peer>(r.path));
        for (std::uint32_t t = 1; t <= 600; ++t)
            ASSERT_TRUE(peers.back()->send(request(mts_wire::kind::heartbeat, t, {}, 0)));
        ASSERT_TRUE(r.shows("last", 600LL * (p + 1)));  // the calls received
        for (std::uint32_t t = 1001; t <= 1002; ++t) {
            m.token = t;
            ASSERT_TRUE(peers.back()->send(mts_wire::encode(m, words.data(), words.size())));
        }
    }
    // Read to the end: the first is closed after its answers; the
    // others get their two (refused: no scenario) answers.
    for (std::size_t p = 0; p < peers.size(); ++p) {
        SCOPED_TRACE(p);
        int control_answers = 0;
        bool ended = false;
        for (int i = 0; i < 1000 && !ended && control_answers < 2; ++i) {
            const auto a = peers[p]->receive();
            ASSERT_TRUE(a.has_value());
            ended = a->empty();
            mts_wire::message got;
            if (!ended && mts_wire::parse(a->data(), a->size(), &got) == 0 &&
                got.type == mts_wire::kind::control_reply)
                ++control_answers;
        }
        EXPECT_EQ(ended, p == 0);
        EXPECT_EQ(control_answers, p == 0 ? 0 : 2);
    }
    EXPECT_EQ(simctl(r.path, {"reset"}).code, 0);
}

void idle_connections_in_the_control_only_slots(const bounds_run& r) {
    // The served slots full (the handle and three more), then two
    // connections that take the control-only slots and say nothing:
    // they are given back, and snmpd-simctl gets in to reset.
    ASSERT_EQ(snmp_register_feature(r.handle, "first"), 0);
    std::vector<std::unique_ptr<raw_peer>> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(std::make_unique<raw_peer>(r.path));
        ASSERT_TRUE(peers.back()->send(request(mts_wire::kind::heartbeat, 1, {}, 0)));
        ASSERT_TRUE(peers.back()->receive().has_value());
    }
    // Ahead of snmpd-simctl in the listener's queue, so taken in first.
    raw_peer idle_one(r.path);
    raw_peer idle_two(r.path);
    // Bounded: the slots come back within seconds.
    bool reset = false;
    for (int i = 0; i < 100 && !reset; ++i) {
        reset = simctl(r.path, {"reset"}).code == 0;
        if (!reset) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(reset);
    for (raw_peer* p : {&idle_one, &idle_two}) {
        const auto a = p->receive();
        ASSERT_TRUE(a.has_value());
        EXPECT_TRUE(a->empty());  // closed
    }
    EXPECT_EQ(snmp_register_feature(r.handle, "still served"), 0);
}

const abusive_client abusive_clients[] = {
    {"a flood while stalled", {}, flood_while_stalled},
    {"a flood while delayed", {}, flood_while_delayed},
    {"many connections from one process", {}, many_connections_from_one_process},
    {"more connections than the daemon serves",
     {"--limit", "max_connections=8", "--limit", "max_control_connections=2"},
     more_connections_than_served},
    {"a message above max_message_size", {"--limit", "max_message_size=1000"}, message_above_max_message_size},
    {"two connections that never read, over max_reply_bytes",
     {"--limit", "max_reply_bytes=1048576"},
     unread_answers_over_max_reply_bytes},
    {"huge names in the state", {}, huge_names_in_the_state},
    {"64 state requests at once", {"--monitor"}, state_requests_at_once},
    {"control commands left waiting by connections that never read, over max_queued_commands",
     {"--limit", "max_queued_commands=4"},
     unread_commands_over_max_queued_commands},
    {"idle connections in the control-only slots",
     {"--limit", "max_connections=4", "--limit", "max_control_connections=2"},
     idle_connections_in_the_control_only_slots},
};

TEST(daemon_bounds, each_abusive_client_alone_is_refused_or_disconnected) {
    for (const abusive_client& row : abusive_clients) {
        SCOPED_TRACE(row.label);
        temp_dir dir;
        const std::string path = dir.path() + "/sock";
        daemon_process daemon(path, row.daemon_args);
        ASSERT_TRUE(daemon.listening());
        const mts_handle handle = mts_socket_open(path.c_str());
        ASSERT_GT(handle, 0);
        row.body(bounds_run{path, handle, daemon});
        mts_socket_close(handle);
        EXPECT_EQ(daemon.stop(), 0);
    }
}

TEST(daemon_bounds, a_limit_out_of_its_range_or_unknown_keeps_the_daemon_from_starting) {
    temp_dir dir;
    for (const char* bad : {"max_connections=0", "max_connections=x", "max_message_size=70000", "no_such_limit=1",
                            "max_call_history=-1"}) {
        child c = child::run({simd_path(), "--socket", dir.path() + "/sock", "--limit", bad}, true);
        EXPECT_EQ(c.wait(10s), 2) << bad;
    }
}

}  // namespace
}  // namespace snmpd_test
