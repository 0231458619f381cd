// The stand-in's replay of a capture: a feature's conversation answered as
// recorded in both orders, reordered and changed requests reported (never
// answered with a made-up success), passwords ignored, and broken captures
// refused whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture_builder.hpp"
#include "case_table.hpp"
#include "constants.hpp"
#include "library_records.hpp"
#include "mts_sim.hpp"
#include "mts_standin.hpp"
#include "mts_standin_gtest.hpp"
#include "replay.hpp"
#include "snmpd_client.h"

namespace {

using namespace replay_test;
using namespace snmpd::frame;
using mts_standin::replay_order;
using ::testing::HasSubstr;

// The receives recorded in conversation() carry this handle, and the client calls below use it
// too.
constexpr mts_handle handle = 7;
// The tokens the capture hands back: 0x1001 is the 4097 that converse() prints.
constexpr std::uint32_t async_token = 0x1001, query_token = 0x1002;

// A conversation of every shape: synchronous with and without a reply
// buffer, asynchronous with its reply received, a direct query, a password
// update, heart-beats.
bytes conversation() {
    // The reply is the query's own 848-byte record with its last word replaced: 844 + 4 ends
    // exactly at its end. The client reads that word as the trap status, hence trap=1 in the
    // expected text.
    bytes trap_reply = trap_query();
    const bytes status = be32(1);
    std::copy(status.begin(), status.end(), trap_reply.begin() + 844);
    bytes counters;
    // Four big-endian words make up the 16-byte reply to the counter cache query; converse()
    // prints them as its four value lines, in this order.
    for (std::uint32_t v : {60u, 300u, 1000u, 5u}) {
        const bytes b = be32(v);
        counters.insert(counters.end(), b.begin(), b.end());
    }
    capture_builder c;
    // A synchronous registration takes two records, the request and a heart-beat with argument 0.
    // A capture without the heart-beat would make a correct feature diverge.
    c.req_resp(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, registration("demo-feature"), 0).heartbeat(0, 0);
    // The same request again with another result: the first call must get the first answer and the
    // second call this one, in content order too.
    c.req_resp(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, registration("demo-feature"), MTS_SIM_EXISTS).heartbeat(0, 0);
    c.send_request(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, registration("demo-peer"), 0, async_token);
    c.recv(handle, async_token, 0, async_reply(SNMP_OPC_FEATURE_REG, async_token, 0));
    c.req_resp(SNMP_OPC_DAEMON_REQ, SNMP_OP_GET, trap_query(), 0, trap_reply);
    // A direct query is answered in two steps: the send returns the token, and the receive
    // recorded with that token brings the payload.
    c.send(SNMP_OPC_COUNTER_CACHE_PARAMS, 0, query_token);
    c.recv(handle, query_token, 0, counters);
    c.req_resp(SNMP_OPC_USER_PASSWD, SNMP_OP_SET, password_update(), 0);
    return c.file();
}

// Runs each test in both orders. Replay mode and the simulated daemon are state outside the
// fixture, so they are put back around every test.
class replay_test : public ::testing::TestWithParam<replay_order> {
protected:
    void SetUp() override { mts_sim::reset(); }
    void TearDown() override {
        // Without this the replay would outlast the test and answer the calls of the next one.
        mts_standin::replay_stop();
        mts_sim::reset();
    }

    // (Building a capture scripts the stand-in: the simulation is reset
    // after it.)
    static void start(const bytes& capture, replay_order order) {
        // The capture argument is complete by the time this runs, so the reset comes after the
        // client calls that built it.
        mts_sim::reset();
        std::string error;
        // A failed assertion leaves start() but not the test that called it, whose later checks
        // then run without a replay.
        ASSERT_TRUE(mts_standin::replay(capture, order, &error)) << error;
    }
};

// The feature's side of conversation(), with what each call returned.
std::string converse() {
    // Results are gathered as name=value lines and compared in one go, so a failure shows the
    // whole conversation and where it went wrong.
    std::string out;
    auto put = [&out](const char* what, long long v) {
        out += std::string(what) + "=" + std::to_string(v) + "\n";
    };
    put("register", snmp_register_feature(handle, "demo-feature"));
    put("register again", snmp_register_feature(handle, "demo-feature"));
    std::uint32_t token = 0;
    put("register async", snmp_register_feature_async(handle, "demo-peer", &token));
    put("token", token);
    mts_msg reply;
    mts_recv_opts opts{};
    // The fourth word of the options selects the token to wait for; with another value the
    // recorded receive would not be the one asked for.
    opts.word[3] = token;
    const std::int32_t received = mts_recv(handle, &reply, &opts);
    put("recv", received);
    // The message is parsed and dropped when the receive succeeded; the test's check for zero live
    // messages relies on the drop.
    if (received == 0) {
        // No recorded answer is 99, so a status the call leaves untouched shows up in the text.
        std::uint32_t status = 99;
        put("parse", snmp_register_feature_async_parse_reply(&reply, &status));
        put("daemon status", status);
        mts_drop(handle, &reply);
    }
    std::uint32_t trap = 99;
    put("trap status", snmp_get_trap_status(handle, "asap", "linkDown", &trap));
    put("trap", trap);
    snmp_counter_cache_params params{};
    put("counter cache", snmp_get_counter_cache_params(handle, &params));
    std::uint32_t words[4];
    // Copies 16 bytes, so the structure must begin with these four words; the client has already
    // put them in host order.
    std::memcpy(words, &params, sizeof words);
    for (std::uint32_t w : words) put("value", w);
    put("password", snmp_update_user_passwd(handle, "operator", "first-secret", "other-secret"));
    return out;
}

TEST_P(replay_test, AFeaturesConversationGetsTheRecordedAnswers) {
    start(conversation(), GetParam());
    EXPECT_EQ(
        converse(),
        "register=0\nregister again=" + std::to_string(MTS_SIM_EXISTS) +
            "\nregister async=0\ntoken=4097\nrecv=0\nparse=0\ndaemon status=0\n"
            "trap status=0\ntrap=1\ncounter cache=0\nvalue=60\nvalue=300\nvalue=1000\nvalue=5\npassword=0\n");
    const auto report = mts_standin::replay_status();
    EXPECT_TRUE(report.active);
    EXPECT_EQ(report.used, report.recorded);
    // Receives and reply buffers are not counted here: they belong to the requests they answer.
    EXPECT_EQ(report.recorded, 8u) << "five requests, a direct query and two heart-beats";
    EXPECT_THAT(report.mismatches, ::testing::IsEmpty());
    EXPECT_THAT(report.unused, ::testing::IsEmpty());
    EXPECT_EQ(mts_standin::live_messages(), 0u) << "every replayed message was dropped";
    // The simulated daemon followed the requests (its answers unused).
    EXPECT_THAT(mts_sim::features(), ::testing::Contains("demo-feature"));
}

TEST_P(replay_test, PasswordsAreIgnoredByMatchingAndBlankInTheLog) {
    capture_builder c;
    c.req_resp(SNMP_OPC_USER_PASSWD, SNMP_OP_SET, password_update(), 0);
    start(c.file(), GetParam());
    EXPECT_EQ(snmp_update_user_passwd(handle, "operator", "new-secret-1", "new-secret-2"), 0)
        << "other passwords than recorded still match";
    // The first logged cmi_req_resp is the update, as the test makes no other call.
    const auto logged = mts_standin::calls(mts_standin::fn::cmi_req_resp).at(0).payload;
    const std::string text(logged.begin(), logged.end());
    EXPECT_EQ(text.find("new-secret"), std::string::npos) << "the call log holds no password";
}

// A password update sent with mts_send directly: matched with its password
// fields ignored, as one sent with cmi_req_resp, and logged without them.
TEST_P(replay_test, APasswordRecordOverMtsSendMatchesWithoutItsPasswords) {
    const bytes live = password_update_with_secrets("live-secret-1", "live-secret-2");
    capture_builder c;
    packet p;
    p.function = transport_fn::mts_send;
    // Written as a packet by hand, since the builder's send() takes no payload. HAS_KIND stays
    // out, as mts_send is given no kind.
    p.flags = cap::HAS_OPCODE | cap::HAS_RESULT | cap::HAS_LENGTH | cap::HAS_TOKEN;
    p.opcode = SNMP_OPC_USER_PASSWD;
    p.payload = password_update();
    p.length = static_cast<std::uint32_t>(p.payload.size());
    p.token = query_token;
    start(c.add(p).file(), GetParam());
    mts_msg msg{};
    EXPECT_EQ(mts_send(handle, nullptr, SNMP_OPC_USER_PASSWD, live.data(),
                       static_cast<std::uint32_t>(live.size()), &msg, 0, 0),
              0);
    // The token comes from the record, which shows that the recorded packet was really the one
    // matched.
    EXPECT_EQ(mts_rr_token_get(&msg), query_token);
    mts_drop(handle, &msg);
    EXPECT_THAT(mts_standin::replay_status().mismatches, ::testing::IsEmpty());
    const auto logged = mts_standin::calls(mts_standin::fn::mts_send).at(0).payload;
    EXPECT_EQ(std::string(logged.begin(), logged.end()).find("live-secret"), std::string::npos);
}

TEST_P(replay_test, ARecordedRequestNotSentIsReported) {
    start(conversation(), GetParam());
    ASSERT_EQ(snmp_register_feature(handle, "demo-feature"), 0);
    const auto report = mts_standin::replay_status();
    // One call uses the registration and its heart-beat, which leaves 8 - 2 = 6 records. The first
    // unused one is the second registration of the same name.
    EXPECT_EQ(report.used, 2u);
    ASSERT_EQ(report.unused.size(), 6u);
    EXPECT_THAT(report.unused[0], HasSubstr("cmi_req_resp opcode=4852 SNMP_OPC_FEATURE_REG kind=3 SNMP_OP_SET"));
}

TEST_P(replay_test, AChangedRequestIsReportedWithItsFieldsAndNeverSucceeds) {
    capture_builder c;
    // Four records: a registration, its heart-beat, an asynchronous registration and a direct
    // query. The calls below change the first, third and fourth, while the heart-beat still
    // matches.
    c.req_resp(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, registration("demo-feature"), 0).heartbeat(0, 0);
    c.send_request(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, registration("demo-peer"), 0, async_token);
    c.send(SNMP_OPC_COUNTER_CACHE_PARAMS, 0, query_token);
    start(c.file(), GetParam());

    // The simulated daemon would accept this name, so a result of 0 would mean that its answer had
    // leaked through.
    EXPECT_EQ(snmp_register_feature(handle, "demo-featurf"), mts_standin::REPLAY_NO_MATCH);
    std::uint32_t token = 0;
    EXPECT_EQ(snmp_register_feature_async(handle, "demo-pear", &token), SNMP_STATUS_NOT_DELIVERED)
        << "an asynchronous request that matches nothing is not sent";
    unsigned char when[8];
    EXPECT_EQ(snmp_get_mgmt_conf_last_change_time(handle, when, sizeof when), mts_standin::REPLAY_NO_MATCH);

    const auto report = mts_standin::replay_status();
    ASSERT_EQ(report.mismatches.size(), 3u);
    EXPECT_THAT(report.mismatches[0], HasSubstr("request not in the capture: cmi_req_resp opcode=4852"));
    EXPECT_THAT(report.mismatches[0], HasSubstr("name: recorded \"demo-feature\", now \"demo-featurf\""));
    EXPECT_THAT(report.mismatches[1], HasSubstr("name: recorded \"demo-peer\", now \"demo-pear\""));
    // Of the four records the direct query is the one named for this request, and it stays unsent
    // in both orders.
    EXPECT_THAT(report.mismatches[2], HasSubstr("opcode: recorded 3180 SNMP_OPC_COUNTER_CACHE_PARAMS, "
                                                "now 1823 SNMP_OPC_MGMT_CONF_CHANGE_TIME"));
    // The counts add up: each recorded request matched, taken by a changed
    // one (strict order: the two registrations), or not sent.
    EXPECT_EQ(report.changed, GetParam() == replay_order::strict ? 2u : 0u);
    // Strict order gives 4 = 1 matched + 2 changed + 1 not sent. In content order a changed
    // request takes no record's place, so it is 4 = 1 + 0 + 3.
    EXPECT_EQ(report.used, report.matched + report.changed);
    EXPECT_EQ(report.recorded, report.used + report.unused.size());
}

INSTANTIATE_TEST_SUITE_P(orders, replay_test, ::testing::Values(replay_order::strict, replay_order::content),
                         [](const auto& param_info) {
                             // Gives the instances readable names; gtest would otherwise number
                             // them 0 and 1.
                             return param_info.param == replay_order::strict ? std::string("strict")
                                                                             : std::string("content");
                         });

// Strict order fails a feature that sends the same requests in another
// order, and says which were sent early; content order passes it.
TEST(replay_order_test, StrictFailsAReorderedFeatureContentPassesIt) {
    capture_builder c;
    c.req_resp(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, registration("alpha"), 0).heartbeat(0, 0);
    // A reset simulation would register beta with 0. Recording MTS_SIM_EXISTS instead proves that
    // the answer in content order comes from the capture.
    c.req_resp(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, registration("beta"), MTS_SIM_EXISTS).heartbeat(0, 0);
    const bytes capture = c.file();
    for (const auto order : {replay_order::strict, replay_order::content}) {
        // Both passes need an empty simulation, as the first one has already registered these
        // features there.
        mts_sim::reset();
        std::string error;
        ASSERT_TRUE(mts_standin::replay(capture, order, &error)) << error;
        const std::int32_t beta = snmp_register_feature(handle, "beta");
        const std::int32_t alpha = snmp_register_feature(handle, "alpha");
        const auto report = mts_standin::replay_status();
        if (order == replay_order::content) {
            EXPECT_EQ(beta, MTS_SIM_EXISTS);
            EXPECT_EQ(alpha, 0);
            EXPECT_THAT(report.mismatches, ::testing::IsEmpty());
        } else {
            // beta and its heart-beat were sent early: each said so with
            // the way to pass it; alpha is then the one expected.
            EXPECT_EQ(beta, mts_standin::REPLAY_NO_MATCH);
            EXPECT_EQ(alpha, 0);
            ASSERT_EQ(report.mismatches.size(), 2u);
            EXPECT_THAT(
                report.mismatches[0],
                HasSubstr("packet 3, sent 2 requests early (expected next: packet 1); `--order content`"));
            // The heart-beats are identical, so the one sent after beta is paired with packet 2,
            // the first still unused, and not with packet 4. Packet 1 is still expected, hence 2 -
            // 1 = 1 request early.
            EXPECT_THAT(report.mismatches[1], HasSubstr("packet 2, sent 1 request early"));
            EXPECT_EQ(report.out_of_order, 2u);
            // Here 4 = 2 matched + 0 changed + 2 out of order + 0 not sent: alpha takes packet 1
            // and its heart-beat takes packet 4.
            EXPECT_EQ(report.matched + report.changed + report.out_of_order + report.unused.size(),
                      report.recorded);
        }
        mts_standin::replay_stop();
    }
    mts_sim::reset();
}

// Packets of messages that replay does not hand out (a message read that
// no receive of the thread produced) and calls answered from the replayed
// records are passed over, not refused.
TEST(capture_reader_test, PacketsReplayDoesNotNeedArePassedOver) {
    capture_builder c;
    packet stray;
    // A received message with no receive before it, so there is nothing the reader could attach it
    // to.
    stray.dir = cap::direction::reply;
    stray.function = transport_fn::mts_recv;
    stray.flags = cap::HAS_LENGTH;
    stray.length = 4;
    stray.payload = be32(7);
    c.add(stray);
    packet call;
    // These calls even lack HAS_RESULT, which a receive or a heart-beat is refused for.
    call.dir = cap::direction::call;
    for (const auto f : {transport_fn::mts_payload_get, transport_fn::mts_drop}) {
        call.function = f;
        c.add(call);
    }
    // A receive asking for token 9 (its message unread), then the payload
    // of another message.
    packet receive;
    receive.dir = cap::direction::call;
    receive.function = transport_fn::mts_recv;
    receive.flags = cap::HAS_RESULT | cap::OPTS;
    // Receive options are 40 bytes. Byte 15 is the low byte of the fourth big-endian word, the one
    // converse() fills as word[3], so this asks for token 9.
    receive.payload = bytes(40);
    receive.payload[15] = 9;
    c.add(receive);
    // The same packet, now carrying token 8: it follows a receive directly, and the differing
    // token alone tells the reader that it is not that receive's message.
    stray.flags |= cap::HAS_TOKEN;
    stray.token = 8;
    c.add(stray);
    mts_replay::capture read;
    std::string error;
    ASSERT_TRUE(mts_replay::read_capture(c.file().data(), c.file().size(), read, error)) << error;
    // One entry for three mts_recv packets: neither message may turn into a receive of its own.
    ASSERT_EQ(read.receives.size(), 1u);
    EXPECT_EQ(read.receives[0].token, 9u);
    EXPECT_FALSE(read.receives[0].payload) << "the other message's payload is not taken for its own";
}

// Threads that send at the same time, in content order: every request
// finds its own recorded answer.
TEST(replay_order_test, ContentOrderServesThreadsSendingAtOnce) {
    const std::vector<std::string> names{"thread-0", "thread-1", "thread-2", "thread-3"};
    capture_builder c;
    // The result recorded for each name is its index, so a thread given another's answer is caught
    // by the value alone.
    for (std::size_t i = 0; i < names.size(); ++i)
        c.req_resp(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, registration(names[i].c_str()),
                   static_cast<std::int32_t>(i))
            .heartbeat(0, 0);
    mts_sim::reset();
    std::string error;
    ASSERT_TRUE(mts_standin::replay(c.file(), replay_order::content, &error)) << error;
    // Starts at -1, which no record holds. The vector keeps its size while the threads run and
    // each writes its own element, so no lock is needed.
    std::vector<std::int32_t> results(names.size(), -1);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while earlier threads may still
    // be starting.
    for (std::size_t i = 0; i < names.size(); ++i)
        threads.emplace_back([&, i] { results[i] = snmp_register_feature(handle, names[i].c_str()); });
    // Results are read after all joins; before that a read would race with the writes.
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(results[i], static_cast<std::int32_t>(i)) << names[i];
    EXPECT_THAT(mts_standin::replay_status().unused, ::testing::IsEmpty());
    mts_standin::replay_stop();
    mts_sim::reset();
}

// ---- Broken captures --------------------------------------------------------

struct broken_case {
    const char* label;
    // Called in the test body, so the client calls behind these captures do not run during static
    // initialisation.
    std::function<bytes()> make;
    // A part of the expected reason, not the whole; cases that include the packet number also
    // check where the reader stopped.
    const char* error;
};

// Overwrites four bytes in place, big-endian like the rest of the format. Nothing is resized, so
// at + 4 must not exceed the size of b.
void put32(bytes& b, std::size_t at, std::uint32_t v) {
    const bytes w = be32(v);
    std::copy(w.begin(), w.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// Where the first packet's own header begins: 24 + 16 = byte 40. Offsets added to this count from
// the packet's version byte.
constexpr std::size_t first_packet = cap::PCAP_FILE_HEADER_SIZE + cap::PCAP_RECORD_HEADER_SIZE;

// The request packet of a registration, as the tracer writes it.
packet registration_packet() {
    packet p;
    p.flags = cap::HAS_OPCODE | cap::HAS_KIND | cap::HAS_RESULT | cap::HAS_LENGTH;
    p.opcode = SNMP_OPC_FEATURE_REG;
    p.kind = SNMP_OP_SET;
    p.payload = registration("demo-feature");
    // Must equal the payload's size, or the reader would refuse the packet as cut short before
    // reaching the fault a case is about.
    p.length = static_cast<std::uint32_t>(p.payload.size());
    return p;
}

// Packet 1 is the registration and packet 2 its heart-beat. The patches at first_packet rely on
// this order, and so do the packet numbers in the expected reasons.
bytes one_registration() {
    capture_builder c;
    c.req_resp(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, registration("demo-feature"), 0).heartbeat(0, 0);
    return c.file();
}

// Changes one word of an otherwise valid capture, so the refusal can have no other cause.
bytes patched(std::size_t at, std::uint32_t v) {
    bytes b = one_registration();
    put32(b, at, v);
    return b;
}

// Takes bytes off the end; drop may not exceed the file's size. With 3, one byte of the
// heart-beat's four-byte argument is left, so packet 2 is the truncated one.
bytes cut(std::size_t drop) {
    bytes b = one_registration();
    b.erase(b.end() - static_cast<std::ptrdiff_t>(drop), b.end());
    return b;
}

// Offsets used by the patches: in the file header 0 is the magic, 4 the version, 16 the snapshot
// length and 20 the link type. In a record header 8 is the captured and 12 the original length. In
// a packet 4 is the header length, 28 the payload length and 60 the length of the first string.
// The registration's payload is 260 bytes, so a length of 261 claims one byte too many.
const broken_case broken_cases[] = {
    {"Empty", [] { return bytes{}; }, "shorter than a pcap file header"},
    {"BadMagic", [] { return patched(0, 0x0A0D0D0A); }, "bad magic"},
    {"LittleEndianMagic", [] { return patched(0, 0xD4C3B2A1); }, "bad magic"},
    {"OtherVersion", [] { return patched(4, 0x00020003); }, "pcap version other than 2.4"},
    {"OtherLinkType", [] { return patched(20, 1); }, "link type"},
    {"OtherSnapshotLength", [] { return patched(16, 5000); }, "snapshot length other than 65535"},
    {"RecordHeaderCut",
     [] {
         bytes b = one_registration();
         // Keeps the 24-byte file header and 6 of the 16 bytes of the first record header.
         b.erase(b.begin() + 30, b.end());
         return b;
     },
     "packet 1: truncated record header"},
    {"PacketCut", [] { return cut(3); }, "packet 2: truncated packet"},
    {"AbsurdLength", [] { return patched(cap::PCAP_FILE_HEADER_SIZE + 8, 0xFFFFFFF0); }, "absurd packet length"},
    {"CutBySnapshotLength", [] { return patched(cap::PCAP_FILE_HEADER_SIZE + 12, 5000); }, "cut by the snapshot"},
    {"PacketVersion",
     [] {
         bytes b = one_registration();
         // The first byte of a packet is its version, which is 1 in a valid one.
         b[first_packet] = 2;
         return b;
     },
     "packet 1: not a tracer packet"},
    {"HeaderLengthBeyondPacket", [] { return patched(first_packet + 4, 0x7FFFFFFF); }, "not a tracer packet"},
    {"AbsurdStringLength", [] { return patched(first_packet + 60, 0x7FFFFFFF); }, "not a tracer packet"},
    {"RequestLengthNotItsBytes", [] { return patched(first_packet + 28, 261); }, "a request payload cut short"},
    {"RequestWithoutResult",
     [] {
         capture_builder c;
         packet p;
         p.flags = cap::HAS_OPCODE;
         return c.add(p).file();
     },
     "a request without its result"},
    {"ReplyBufferMissing",
     [] {
         capture_builder c;
         c.req_resp(SNMP_OPC_DAEMON_REQ, SNMP_OP_GET, trap_query(), 0, trap_query());
         bytes b = c.file();
         // The reply packet is 16 + 68 + 848 = 932 bytes. Removing exactly that ends the file on a
         // packet boundary, so nothing is truncated and the fault is the reply the request still
         // waits for.
         const std::size_t reply = cap::PCAP_RECORD_HEADER_SIZE + cap::PACKET_HEADER_SIZE + trap_query().size();
         b.erase(b.end() - static_cast<std::ptrdiff_t>(reply), b.end());
         return b;
     },
     "reply buffer missing"},
    {"ReplyWithoutRequest",
     [] {
         capture_builder c;
         packet p;
         // The function stays cmi_req_resp, so this is read as a reply buffer and not as a
         // received message.
         p.dir = cap::direction::reply;
         return c.add(p).file();
     },
     "a reply buffer without its request"},
    {"ReceiveOptionsOfAWrongSize",
     [] {
         capture_builder c;
         packet p;
         p.dir = cap::direction::call;
         p.function = transport_fn::mts_recv;
         p.flags = cap::HAS_RESULT | cap::OPTS;
         // The options are present but 12 bytes long instead of 40.
         p.payload = bytes(12);
         return c.add(p).file();
     },
     "receive options of a wrong size"},
    {"HoldsAPassword",
     [] {
         bytes update = password_update();
         // password_update() has zeroed the password fields; one byte set inside them is enough
         // for a refusal.
         update[32] = 'x';
         capture_builder c;
         c.req_resp(SNMP_OPC_USER_PASSWD, SNMP_OP_SET, update, 0);
         return c.file();
     },
     "a request holding a password"},
    {"MtsSendHoldsAPassword",
     [] {
         // A password update sent with mts_send directly holds the same
         // fields: a capture with them filled is refused all the same.
         capture_builder c;
         packet p;
         p.function = transport_fn::mts_send;
         p.flags = cap::HAS_OPCODE | cap::HAS_RESULT | cap::HAS_LENGTH | cap::HAS_TOKEN;
         p.opcode = SNMP_OPC_USER_PASSWD;
         p.payload = password_update_with_secrets("first-secret", "other-secret");
         p.length = static_cast<std::uint32_t>(p.payload.size());
         return c.add(p).file();
     },
     "a request holding a password"},
    // Every refusal says why (the reason names the packet).
    {"ShorterThanAFileHeader",
     [] {
         bytes b = one_registration();
         // One byte below the smallest size accepted, to pin the boundary that the empty capture
         // does not.
         b.resize(cap::PCAP_FILE_HEADER_SIZE - 1);
         return b;
     },
     "shorter than a pcap file header"},
    {"RequestOfAFunctionThatSendsNone",
     [] {
         capture_builder c;
         packet p;
         // The direction stays request, the default, which does not fit a function that receives.
         p.function = transport_fn::mts_recv;
         p.flags = cap::HAS_RESULT;
         return c.add(p).file();
     },
     "packet 1: a request packet of a function that sends none"},
    {"ReplyBufferOfThePreviousRequestMissing",
     [] {
         capture_builder c;
         packet p;
         // REPLY_BUFFER announces that a reply follows. The second request comes in its place, so
         // the fault is found at packet 2 and not at the end of the file.
         p.flags = cap::HAS_RESULT | cap::REPLY_BUFFER;
         return c.add(p).add(p).file();
     },
     "packet 2: the reply buffer of the previous request is missing"},
    {"ReplyCutShort",
     [] {
         capture_builder c;
         c.req_resp(SNMP_OPC_DAEMON_REQ, SNMP_OP_GET, trap_query(), 0);
         packet r;
         r.dir = cap::direction::reply;
         r.flags = cap::HAS_LENGTH;
         // Claims 848 bytes and holds 840. The pcap record itself is whole, so the packet's own
         // length field has to reveal the fault.
         r.length = 848;
         r.payload = bytes(840);
         return c.add(r).file();
     },
     "packet 2: a reply cut short"},
    {"MessageWithoutPayloadThatHasBytes",
     [] {
         // A receive, then its message as a NO_PAYLOAD packet with bytes.
         packet r;
         r.dir = cap::direction::reply;
         r.function = transport_fn::mts_recv;
         r.flags = cap::NO_PAYLOAD;
         r.payload = be32(1);
         capture_builder d;
         packet receive;
         receive.dir = cap::direction::call;
         receive.function = transport_fn::mts_recv;
         // A valid receive goes first, so that the message after it is attached to it and its
         // contents are checked.
         receive.flags = cap::HAS_RESULT;
         return d.add(receive).add(r).file();
     },
     "packet 2: a message without payload that has bytes"},
    {"ReplyOfAFunctionThatReceivesNone",
     [] {
         capture_builder c;
         packet r;
         r.dir = cap::direction::reply;
         r.function = transport_fn::cmi_send_request;
         return c.add(r).file();
     },
     "packet 1: a reply packet of a function that receives none"},
    {"ReceiveWithoutResult",
     [] {
         capture_builder c;
         packet p;
         p.dir = cap::direction::call;
         p.function = transport_fn::mts_recv;
         return c.add(p).file();
     },
     "packet 1: a receive without its result"},
    {"HeartbeatWithoutResult",
     [] {
         capture_builder c;
         packet p;
         p.dir = cap::direction::call;
         p.function = transport_fn::sysmgr_heartbeat;
         // The argument is valid, which leaves the missing HAS_RESULT as the single fault.
         p.payload = be32(0);
         return c.add(p).file();
     },
     "packet 1: a heart-beat without its result"},
    {"HeartbeatArgumentOfAWrongSize",
     [] {
         capture_builder c;
         packet p;
         p.dir = cap::direction::call;
         p.function = transport_fn::sysmgr_heartbeat;
         p.flags = cap::HAS_RESULT;
         // One byte short of the four-byte argument.
         p.payload = bytes(3);
         return c.add(p).file();
     },
     "packet 1: a heart-beat argument of a wrong size"},
    {"CallOfAFunctionThatSendsRequests",
     [] {
         capture_builder c;
         packet p;
         p.dir = cap::direction::call;
         p.function = transport_fn::cmi_req_resp;
         return c.add(p).file();
     },
     "packet 1: a call packet of a function that sends requests"},
    {"StringLongerThanTheTracerWrites",
     [] {
         capture_builder c;
         packet p = registration_packet();
         // One byte over the limit; a string of exactly MAX_STRING bytes is accepted, as the
         // capture format tests show.
         p.str1 = std::string(cap::MAX_STRING + 1, 's');
         return c.add(p).file();
     },
     "packet 1: not a tracer packet"},
};

// Cases print by name (a byte dump would show padding).
using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it

class broken_capture_test : public ::testing::TestWithParam<broken_case> {
protected:
    void SetUp() override { mts_sim::reset(); }
    void TearDown() override {
        mts_standin::replay_stop();
        mts_sim::reset();
    }
};

TEST_P(broken_capture_test, IsRefusedWholeAndTheModeStays) {
    const bytes capture = GetParam().make();
    // Making the capture ran client calls, so the simulation is emptied before the refusal and the
    // registration below are checked.
    mts_sim::reset();
    std::string error;
    EXPECT_FALSE(mts_standin::replay(capture, replay_order::strict, &error));
    EXPECT_THAT(error, HasSubstr(GetParam().error));
    EXPECT_FALSE(mts_standin::replay_status().active);
    // Had the failed replay switched the mode, this call would not reach the simulated daemon, and
    // the feature would be missing from its list.
    EXPECT_EQ(snmp_register_feature(handle, "demo-feature"), 0) << "the simulated daemon still answers";
    EXPECT_THAT(mts_sim::features(), ::testing::Contains("demo-feature"));
}

INSTANTIATE_TEST_SUITE_P(cases, broken_capture_test, ::testing::ValuesIn(broken_cases), snmpd_test::case_label{});

// A tail cut short (a tracer stopped by a full disk in the middle of a
// packet) is refused by a replay (above) but is no reason to lose the
// packets before it when a capture is shown: they are read, and the
// capture says where it was cut and what was dropped.
struct cut_case {
    const char* label;
    std::function<bytes()> make;
    std::size_t exchanges;  // the requests read before the cut
    // A part of the text the reader leaves in capture::cut, which is filled although the read
    // succeeds.
    const char* cut;
};

// Three packets: the registration, the trap query and the query's reply buffer. Dropping up to
// reply_packet_size bytes damages the reply alone, and 0 gives the whole capture.
bytes registration_then_query(std::size_t drop) {
    capture_builder c;
    c.req_resp(SNMP_OPC_FEATURE_REG, SNMP_OP_SET, registration("demo-feature"), 0);
    c.req_resp(SNMP_OPC_DAEMON_REQ, SNMP_OP_GET, trap_query(), 0, trap_query());
    bytes b = c.file();
    b.erase(b.end() - static_cast<std::ptrdiff_t>(drop), b.end());
    return b;
}

// 16 + 68 + 848 = 932 bytes. The record's size is written out so that no client call runs during
// static initialisation; the test checks it first.
const std::size_t reply_packet_size = cap::PCAP_RECORD_HEADER_SIZE + cap::PACKET_HEADER_SIZE + 848;

// The count of requests read can be lower than the count of whole packets. With 100 bytes dropped,
// packets 1 and 2 are whole, but the query in packet 2 lost its reply, so one request remains.
const cut_case cut_cases[] = {
    {"RecordHeaderCutFirst",
     [] {
         bytes b = one_registration();
         b.erase(b.begin() + 30, b.end());
         return b;
     },
     0, "packet 1: truncated record header: the capture is cut short there, the 0 whole packets before it"},
    {"PacketCut", [] { return cut(3); }, 1,
     "packet 2: truncated packet: the capture is cut short there, the 1 whole packets before it are read"},
    {"ReplyBufferMissing", [] { return registration_then_query(reply_packet_size); }, 1,
     "the capture is cut short after packet 2; the request of packet 2 dropped, its reply buffer missing"},
    {"ReplyBufferHalfWritten", [] { return registration_then_query(100); }, 1,
     "packet 3: truncated packet: the capture is cut short there, the 2 whole packets before it are read; the "
     "request of packet 2 dropped, its reply buffer missing"},
};

class cut_capture_test : public ::testing::TestWithParam<cut_case> {};

TEST_P(cut_capture_test, IsReadUpToItsLastWholePacketAndSaysSo) {
    ASSERT_EQ(trap_query().size(), 848u) << "the reply packet's size above";
    const bytes capture = GetParam().make();
    mts_replay::capture read;
    std::string error;
    // The last argument makes the difference: the same kinds of cut are refused when a replay
    // loads them.
    ASSERT_TRUE(mts_replay::read_capture(capture.data(), capture.size(), read, error, mts_replay::cut_tail::read))
        << error;
    EXPECT_EQ(read.exchanges.size(), GetParam().exchanges);
    EXPECT_THAT(read.cut, HasSubstr(GetParam().cut));
    // The first case keeps no request, so there is no element to look at.
    if (GetParam().exchanges > 0) {
        EXPECT_EQ(read.exchanges[0].sent.opcode, SNMP_OPC_FEATURE_REG);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, cut_capture_test, ::testing::ValuesIn(cut_cases), snmpd_test::case_label{});

TEST(cut_capture, AWholeCaptureSaysNothing) {
    const bytes capture = registration_then_query(0);
    mts_replay::capture read;
    std::string error;
    ASSERT_TRUE(mts_replay::read_capture(capture.data(), capture.size(), read, error, mts_replay::cut_tail::read))
        << error;
    // Two requests from three packets: the reply buffer is part of the query's exchange.
    EXPECT_EQ(read.exchanges.size(), 2u);
    EXPECT_EQ(read.cut, "");
}

TEST(capture_reader_test, AMissingFileIsRefused) {
    std::string error;
    // A std::string is taken as the path of a file to load, while the other tests pass the
    // capture's bytes.
    EXPECT_FALSE(mts_standin::replay(std::string("/nonexistent/capture.pcap"), replay_order::strict, &error));
    EXPECT_THAT(error, HasSubstr("cannot open /nonexistent/capture.pcap"));
}

}  // namespace
