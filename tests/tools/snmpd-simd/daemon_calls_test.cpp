// snmpd-simd's call history: every request served, with its function, its
// record decoded (passwords masked) and what became of it; `snmpd-simctl
// calls` lists it and `wait` waits for a call.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "json_checker.hpp"
#include "raw_peer.hpp"
#include "socket_test_common.hpp"

namespace snmpd_test {
namespace {

using namespace std::chrono_literals;

// 10 ms a unit: a lost answer's time-out (the lock's 25 units) runs out soon.
// NOLINTNEXTLINE(concurrency-mt-unsafe): set before main, no other thread yet
const bool unit_set = [] { return setenv("MTS_SOCKET_TIME_UNIT_MS", "10", 1) == 0; }();

// Tests make calls through `handle` or a raw_peer, then read the daemon's history back by running
// snmpd-simctl and search its lines as text. Nothing is cached: each use of calls() or last() runs
// the command again, so a polling loop sees new outcomes.
class daemon_calls : public socket_test {
protected:
    // The history as JSON Lines.
    [[nodiscard]] std::vector<std::string> calls(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args{"calls", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = simctl(path, args);
        // An EXPECT because ASSERT_* returns without a value, which a method returning a vector
        // can't do. After a failed command its output is still split into lines and returned.
        EXPECT_EQ(r.code, 0) << r.output;
        std::vector<std::string> lines;
        std::size_t at = 0;
        while (at < r.output.size()) {
            // Without a last newline `end` is npos: substr then clamps the count and takes the
            // rest. The npos test has to come before `at = end + 1`, which would wrap to 0 and
            // start the loop over for good.
            const std::size_t end = r.output.find('\n', at);
            const std::string line = r.output.substr(at, end - at);
            if (!line.empty()) lines.push_back(line);
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return lines;
    }
    // The last call for `function`, or "".
    [[nodiscard]] std::string last(const std::string& function) const {
        std::string found;
        // Goes through the whole history and keeps the latest match, so a heart-beat recorded
        // after the call doesn't hide it. The closing quote in the pattern keeps
        // "snmp_register_feature" from matching "snmp_register_feature_async".
        for (const std::string& l : calls())
            if (l.find(R"("function":")" + function + "\"") != std::string::npos) found = l;
        return found;
    }
};

// One row: `simctl_first` is run, then `call`, then the last line for `function` is searched.
// `never` comes last and defaults to null, so that rows without a forbidden text can leave it out.
struct call_case {
    const char* label;
    std::vector<std::vector<std::string>> simctl_first;  // commands before the call
    std::function<void(mts_handle)> call;
    const char* function;
    std::vector<const char*> shows;  // parts of its line
    const char* never = nullptr;     // what its line must not hold
};

// The rows share one daemon and one handle, and each ends with a reset before the next sets its
// own knobs or faults. Two rows use snmp_register_feature_async, the first lost and the second
// answered; last() takes the newest line, so the second row isn't checked against the first one's.
TEST_F(daemon_calls, each_call_is_kept_with_its_record_and_what_became_of_it) {
    // The row with a lost synchronous answer waits out the lock's 25 units, 250 ms at 10 ms each.
    // Without the variable set the test stops here rather than run at another unit.
    ASSERT_TRUE(unit_set);
    const call_case cases[] = {
        {"a registration answered",
         {},
         [](mts_handle h) { snmp_register_feature(h, "watched"); },
         "snmp_register_feature",
         {R"("transport":"cmi_req_resp")", "\"opcode\":4852", R"("op_kind_name":"SNMP_OP_SET")",
          R"("feature":"watched")", R"("record":{"type":"snmp_feature_req","name":"watched","force":0})",
          R"("outcome":"answered","status":0,)"}},
        {"a password update, masked",
         {},
         [](mts_handle h) { snmp_update_user_passwd(h, "operator", "Secret-Pw1", "Secret-Pw2"); },
         "snmp_update_user_passwd",
         {R"("user_name":"operator")", R"("passwd1":"***")"},
         "Secret"},
        {"a request not delivered",
         {{"knob", "fail_next_requests", "1"}},
         [](mts_handle h) {
             const snmpd_lock_owner o{{1, 2}};
             snmpd_conf_unlock(h, &o);
         },
         "snmpd_conf_unlock",
         {R"("outcome":"not_delivered","status":-1,"status_name":"NOT_DELIVERED")"}},
        {"a synchronous answer lost",
         {{"faults", "1830:lost"}},
         [](mts_handle h) {
             // What the call returns is ignored here: the row checks the outcome the daemon
             // recorded, not the client's view of it.
             const snmpd_lock_owner o{{1, 2}};
             snmpd_conf_lock(h, &o);
         },
         "snmpd_conf_lock",
         {R"("outcome":"lost","status":null,"status_name":null)"}},
        {"an asynchronous reply lost",
         {{"knob", "lose_next_replies", "1"}},
         [](mts_handle h) {
             std::uint32_t token = 0;
             snmp_register_feature_async(h, "unanswered", &token);
         },
         "snmp_register_feature_async",
         {R"("outcome":"lost","status":null,"status_name":null)"}},
        {"an asynchronous request answered",
         {},
         [](mts_handle h) {
             std::uint32_t token = 0;
             snmp_register_feature_async(h, "quick", &token);
         },
         "snmp_register_feature_async",
         {R"("transport":"cmi_send_request")", R"("outcome":"answered","status":0)"}},
        {"a direct query",
         {},
         [](mts_handle h) {
             snmp_counter_cache_params p{};
             snmp_get_counter_cache_params(h, &p);
         },
         "snmp_get_counter_cache_params",
         {R"("transport":"mts_send")", R"("outcome":"answered","status":null)"}},
    };
    for (const call_case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& args : c.simctl_first) ASSERT_EQ(simctl(path, args).code, 0);
        c.call(handle);
        const std::string line = last(c.function);
        ASSERT_FALSE(line.empty());
        // Each part is searched on its own from the start of the line, so the order of the parts
        // in a row isn't checked.
        for (const char* part : c.shows) EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
        if (c.never != nullptr) {
            // "Secret" begins both the old and the new password, so one search shows that neither
            // is in the line. The null test is needed because find() must not be given a null
            // pointer.
            EXPECT_EQ(line.find(c.never), std::string::npos) << line;
        }
        ASSERT_EQ(simctl(path, {"reset"}).code, 0);
    }
}

// Two connections each have a request held. The first is closed and its request must end as
// dropped; the second stays until the stall is lifted and must be answered. `peer` is a unique_ptr
// so that it can be closed in mid-test.
TEST_F(daemon_calls, a_held_request_is_held_then_answered_or_dropped) {
    // Set before either request is sent, or they could be answered at once instead of held.
    knob("stall", "1");
    auto peer = std::make_unique<raw_peer>(path);
    ASSERT_TRUE(peer->send(request(mts_wire::kind::req_resp, 5, bytes(260, 0))));
    raw_peer other(path);
    ASSERT_TRUE(other.send(request(mts_wire::kind::req_resp, 6, bytes(260, 0))));
    std::vector<std::string> lines;
    for (int i = 0; i < 200 && lines.size() < 2; ++i) lines = calls();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"outcome\":\"held\",\"status\":null"), std::string::npos) << lines[0];
    peer.reset();  // its held request goes with it
    // The daemon notices the closed connection in its own time, so the drop is awaited before the
    // stall is lifted; otherwise the request could still be held when the release comes. Indexing
    // [0] relies on the two lines asserted above. If the tries run out, the check for "dropped"
    // below fails.
    for (int i = 0; i < 200 && calls()[0].find("dropped") == std::string::npos; ++i) {
    }
    knob("stall", "0");
    // Receiving the answer first makes sure the release has happened before the history is read
    // again.
    ASSERT_TRUE(other.receive().has_value());
    lines = calls();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"outcome\":\"dropped\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"outcome\":\"answered\""), std::string::npos) << lines[1];
}

TEST_F(daemon_calls, since_and_clear_select_and_empty_the_history_and_text_is_one_line_a_call) {
    ASSERT_EQ(snmp_register_feature(handle, "one"), 0);  // the request (1), a heart-beat (2)
    ASSERT_EQ(snmp_register_feature(handle, "two"), 0);  // 3, 4
    // --since leaves out the number it is given: 2 selects calls 3 and 4.
    const auto after = calls({"--since", "2"});
    ASSERT_EQ(after.size(), 2u);
    // rfind with position 0 is a starts-with test; the comma after the 3 keeps 30 or 31 from
    // matching.
    EXPECT_EQ(after[0].rfind("{\"seq\":3,", 0), 0u) << after[0];
    EXPECT_NE(after[0].find("\"feature\":\"two\""), std::string::npos);
    EXPECT_NE(after[1].find("\"function\":\"sysmgr_heartbeat\""), std::string::npos);
    const auto text = simctl(path, {"calls"});
    EXPECT_NE(text.output.find(" snmp_register_feature cmi_req_resp SNMP_OPC_FEATURE_REG SNMP_OP_SET token="),
              std::string::npos)
        << text.output;
    // --clear still lists what it removes, here all four calls. The snmpd-simctl runs before it
    // added none: control commands aren't kept in the history.
    EXPECT_EQ(calls({"--clear"}).size(), 4u);
    EXPECT_TRUE(calls().empty());
    ASSERT_EQ(snmp_register_feature(handle, "three"), 0);
    // The next number is 5 and not 1, so a number noted for --since before a clear still selects
    // only later calls.
    EXPECT_EQ(calls()[0].rfind("{\"seq\":5,", 0), 0u);  // numbers go on
}

// The history as a timeline: a slice per request answered at once, an
// asynchronous span per held one (open while held, closed once released),
// an instant per lost one, a named track per client process, and the
// requests without an answer in the closing's metadata.
TEST_F(daemon_calls, the_history_as_a_timeline_shows_each_outcome_on_its_process_s_track) {
    ASSERT_EQ(snmp_register_feature(handle, "sliced"), 0);
    // The order of these steps decides each outcome: the first registration is answered before
    // this knob is set, the asynchronous one uses up the lost reply, and the stall comes last so
    // that it holds only the request of `peer`.
    knob("lose_next_replies", "1");
    std::uint32_t token = 0;
    // Returns 0 although its reply is lost: the result tells only that the request was sent.
    ASSERT_EQ(snmp_register_feature_async(handle, "lost-one", &token), 0);
    knob("stall", "1");
    raw_peer peer(path);
    ASSERT_TRUE(peer.send(request(mts_wire::kind::req_resp, 5, bytes(260, 0))));
    // The request has to be held before the timeline is taken, or its span and the count of two
    // unanswered would be missing.
    for (int i = 0; i < 200 && state().find("\"held_requests\":1") == std::string::npos; ++i) {
    }
    // `handle` and `peer` both belong to this process, so their calls share one track, whose tid
    // is the pid as well.
    const std::string pid = "\"pid\":" + std::to_string(getpid()) + ",\"tid\":" + std::to_string(getpid());
    struct part_case {
        const char* label;
        std::string part;
    };
    // The ASSERT leaves only this lambda, not the test. It also guards the line below, where
    // size() - 1 would wrap on an empty document.
    const auto holds = [](const std::string& doc, const std::vector<part_case>& parts) {
        ASSERT_FALSE(doc.empty());
        const std::string value = doc.substr(0, doc.size() - 1);  // without its last newline
        EXPECT_TRUE(json_checker(value).whole_value()) << doc;
        for (const part_case& p : parts) EXPECT_NE(doc.find(p.part), std::string::npos) << p.label << "\n" << doc;
    };
    const auto held = simctl(path, {"calls", "--trace-events"});
    ASSERT_EQ(held.code, 0) << held.output;
    holds(held.output,
          {{"opening", "{\"traceEvents\":[\n"},
           {"track", R"({"ph":"M","name":"process_name",)" + pid},
           {"slice", R"({"ph":"X","name":"snmp_register_feature","cat":"request","ts":)"},
           {"heart_beat", R"("name":"sysmgr_heartbeat","cat":"heartbeat")"},
           {"lost", R"({"ph":"i","name":"snmp_register_feature_async","cat":"lost","ts":)"},
           {"lost_args", R"("feature":"lost-one","outcome":"lost","status":null,"status_name":null)"},
           {"held", R"({"ph":"b","name":"snmp_register_feature","cat":"held","ts":)"},
           {"answered_args", R"("outcome":"answered","status":0,"status_name":"SNMP_STATUS_SUCCESS"})"},
           {"metadata", R"("producer":"snmpd-simd","event_cap":500000,)"},
           {"unanswered", "\"unanswered_count\":2,"}});
    // The two unanswered are the lost request and the held one. Once the stall is lifted the held
    // one is answered, its span gets its "e" event and the count falls to 1.
    EXPECT_EQ(held.output.find("\"ph\":\"e\""), std::string::npos) << "a held request's span is open";
    knob("stall", "0");
    ASSERT_TRUE(peer.receive().has_value());
    const auto released = simctl(path, {"calls", "--trace-events"});
    holds(released.output, {{"span_closed", R"({"ph":"e","name":"snmp_register_feature","cat":"held",)"},
                            {"only_the_lost", "\"unanswered_count\":1,"}});
    EXPECT_EQ(simctl(path, {"calls", "--json", "--trace-events"}).code, 2) << "two forms at once";
}

class daemon_calls_bounded : public daemon_calls {
protected:
    // Set in the constructor because gtest runs SetUp only after it, so the limit is in place for
    // whatever SetUp starts.
    daemon_calls_bounded() { daemon_args = {"--limit", "max_call_history=3"}; }
};

// Each registration brings a heart-beat, so the calls are numbered 1 to 6. With room for three, 1
// to 3 are dropped and 4 to 6 kept; "last" still counts all six.
TEST_F(daemon_calls_bounded, the_oldest_goes_first_and_is_counted) {
    for (const char* name : {"a", "b", "c"}) ASSERT_EQ(snmp_register_feature(handle, name), 0);  // six calls
    const auto kept = calls();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].rfind("{\"seq\":4,", 0), 0u) << kept[0];
    EXPECT_NE(state().find("\"calls\":{\"kept\":3,\"dropped\":3,\"last\":6,\"waiting\":0}"), std::string::npos)
        << state();
}

class daemon_calls_full : public daemon_calls {
protected:
    daemon_calls_full() { daemon_args = {"--limit", "max_call_history=16384"}; }
};

// The largest history --limit allows, of the longest lines: registrations
// whose 255-byte names are a number, '-', then ESC bytes (written \u001B,
// six bytes each, in the name and in the record), some 60 MB as JSON, more
// than max_reply_bytes. It is read whole in both forms all the same.
TEST_F(daemon_calls_full, a_full_history_of_the_longest_lines_is_read_whole_in_both_forms) {
    constexpr std::uint32_t calls_kept = 16384;
    constexpr std::uint32_t batch = 512;  // answers read before more are sent
    raw_peer feature(path);
    // `batch` must divide `calls_kept`, since each round sends a full batch: 16384 / 512 is 32
    // rounds, with tokens 1 to 16384.
    for (std::uint32_t sent = 0; sent < calls_kept; sent += batch) {
        for (std::uint32_t t = sent + 1; t <= sent + batch; ++t) {
            bytes record(260, 0);
            // Only 255 of the 260 bytes are filled, so the zero after them ends the name. The
            // number then overwrites the first bytes and the length stays 255: for 16384, six
            // characters and 249 ESC bytes.
            std::memset(record.data(), 0x1B, 255);
            const std::string number = std::to_string(t) + "-";
            std::memcpy(record.data(), number.data(), number.size());
            ASSERT_TRUE(feature.send(request(mts_wire::kind::req_resp, t, record)));
        }
        // Reading the whole batch keeps at most 512 answers unread on this connection.
        for (std::uint32_t i = 0; i < batch; ++i) ASSERT_TRUE(feature.receive().has_value());
    }
    for (const bool json : {true, false}) {
        SCOPED_TRACE(json ? "json" : "text");
        std::vector<std::string> args{"calls"};
        if (json) args.emplace_back("--json");
        const auto r = simctl(path, args);
        ASSERT_EQ(r.code, 0) << r.output.substr(0, 300);
        // One newline a call in both forms, so the count shows that no line is missing or split.
        // The search for 16384 below shows that the last call sent is among them.
        EXPECT_EQ(static_cast<std::size_t>(std::count(r.output.begin(), r.output.end(), '\n')), calls_kept);
        EXPECT_NE(r.output.find(json ? "\"feature\":\"16384-\\u001B" : "16384-"), std::string::npos);
        if (json) {
            // 32 << 20 is 33554432 bytes, an average of 2048 for each of the 16384 lines. The text
            // form is shorter and has no such check.
            EXPECT_GT(r.output.size(), std::size_t{32} << 20);  // above max_reply_bytes
        }
    }
}

TEST_F(daemon_calls, wait_returns_for_a_call_served_already_or_as_it_comes_and_fails_at_its_time_out) {
    ASSERT_EQ(snmp_register_feature(handle, "early"), 0);
    // Served already: at once, by name or by opcode, with its line.
    auto r = simctl(path, {"wait", "snmp_register_feature"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.output.find("\"feature\":\"early\""), std::string::npos) << r.output;
    EXPECT_EQ(simctl(path, {"wait", "4852", "--feature", "early"}).code, 0);
    // 0x12F4 is 4852, the same opcode in hexadecimal.
    EXPECT_EQ(simctl(path, {"wait", "0x12F4"}).code, 0);
    // Not yet: the wait returns as soon as it is.
    child waiting = child::run({simctl_path(), "--socket", path, "wait", "snmp_register_feature", "--feature",
                                "late", "--timeout", "20000"},
                               true);
    // The wait must have reached the daemon before "late" is registered. Otherwise it could find
    // the call already in the history, and waiting for one still to come would go untested.
    for (int i = 0; i < 500 && state().find("\"waiting\":1}") == std::string::npos; ++i) {
    }
    ASSERT_EQ(snmp_register_feature(handle, "other"), 0);  // not this one
    // A time-out of 0 only looks: no value means that the command is still running, as "other"
    // doesn't match its --feature.
    EXPECT_FALSE(waiting.wait(0ms).has_value());
    ASSERT_EQ(snmp_register_feature(handle, "late"), 0);
    // 10 s is less than the command's own 20000 ms, so an exit within it comes from the call and
    // not from the time-out.
    EXPECT_EQ(waiting.wait(10s), 0);
    EXPECT_NE(waiting.output(1s).find("\"feature\":\"late\""), std::string::npos);
    // None after --since: exit 1 at the time-out.
    const std::string last_seq = std::to_string(calls().size());
    // The history's size serves as the last number because nothing was cleared or dropped in this
    // test: three registrations with their heart-beats make 6, and no call comes after that.
    r = simctl(path, {"wait", "snmp_register_feature", "--since", last_seq, "--timeout", "100"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("in time"), std::string::npos) << r.output;
    EXPECT_EQ(simctl(path, {"wait"}).code, 2);  // usage errors, refused before sending
    EXPECT_EQ(simctl(path, {"wait", "x", "--timeout", "-1"}).code, 2);
}

}  // namespace
}  // namespace snmpd_test
