// The trace-event timeline writer: each kind of event as the viewers read
// it, and a document that stays valid JSON whatever its closing holds and
// whatever room it is given.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "case_table.hpp"
#include "json_checker.hpp"
#include "trace_events.hpp"

namespace snmpd_test {
namespace {

namespace dc = snmpd::decode;
using dc::trace_phase;

// Timeline events are rendered one at a time and compared with exact JSON, then joined with the
// opening, separator and closing texts and checked as a whole document. This helper starts an
// event, which leaves its object open, adds an optional args object and finishes the line. The
// closing is tested for the counts and open calls it reports, and then in rooms from nothing up to
// its maximum. Summaries only point to their list of unanswered calls, so the tests keep that list
// alive beside them.
std::string rendered(const dc::trace_event& e, const char* arg = nullptr) {
    char storage[dc::TRACE_EVENT_MAX_BYTES];
    dc::json_line line{};
    dc::begin_event(line, storage, sizeof storage, e);
    if (arg != nullptr) {
        dc::open_object(line, "args");
        dc::member_text(line, "status_name", arg);
        dc::close_object(line);
    }
    const std::size_t n = dc::finish(line);
    return {storage, n};
}

struct event_case {
    const char* label;
    // In order: phase, name, category, start and duration in nanoseconds, process, thread, whether
    // an id is written, and the id.
    dc::trace_event event;
    const char* expected;
};

using snmpd_test::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it

// Times go in as nanoseconds and come out as microseconds with three decimals, so 1234567 becomes
// 1234.567 and 5 becomes 0.005. Ids are quoted decimals, because a reader that keeps numbers as
// doubles is exact only up to 2^53. A null category is left out, and a duration appears only on
// the complete slice.
const event_case event_cases[] = {
    {"complete_slice",
     {trace_phase::complete, "snmp_register_feature: cmi_req_resp", "call", 1234567, 89001, 4155, 4156, false, 0},
     "{\"ph\":\"X\",\"name\":\"snmp_register_feature: cmi_req_resp\",\"cat\":\"call\",\"ts\":1234.567,"
     "\"dur\":89.001,\"pid\":4155,\"tid\":4156}\n"},
    {"async_begin_with_an_id_past_2_53",
     {trace_phase::async_begin, "cmi_send_request", "reply", 1000, 0, 7, 7, true, 0xFFFFFFFF00000011u},
     "{\"ph\":\"b\",\"name\":\"cmi_send_request\",\"cat\":\"reply\",\"ts\":1.000,\"pid\":7,\"tid\":7,"
     "\"id\":\"18446744069414584337\"}\n"},
    {"async_end",
     {trace_phase::async_end, "cmi_send_request", "reply", 5, 0, 7, 8, true, 17},
     "{\"ph\":\"e\",\"name\":\"cmi_send_request\",\"cat\":\"reply\",\"ts\":0.005,\"pid\":7,\"tid\":8,\"id\":"
     "\"17\"}\n"},
    {"flow_start",
     {trace_phase::flow_start, "reply", "reply", 2000, 0, 7, 7, true, 17},
     "{\"ph\":\"s\",\"name\":\"reply\",\"cat\":\"reply\",\"ts\":2.000,\"pid\":7,\"tid\":7,\"id\":\"17\"}\n"},
    {"flow_finish_binds_to_its_enclosing_slice",
     {trace_phase::flow_finish, "reply", "reply", 3000, 0, 7, 8, true, 17},
     "{\"ph\":\"f\",\"name\":\"reply\",\"cat\":\"reply\",\"ts\":3.000,\"pid\":7,\"tid\":8,\"id\":\"17\",\"bp\":"
     "\"e\"}\n"},
    {"instant_on_its_thread",
     {trace_phase::instant, "lost", nullptr, 999, 0, 1, 2, false, 0},
     "{\"ph\":\"i\",\"name\":\"lost\",\"ts\":0.999,\"pid\":1,\"tid\":2,\"s\":\"t\"}\n"},
};

class trace_event_kinds : public ::testing::TestWithParam<event_case> {};

TEST_P(trace_event_kinds, render_as_the_viewers_read_them) {
    EXPECT_EQ(rendered(GetParam().event), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(trace_events, trace_event_kinds, ::testing::ValuesIn(event_cases), case_label{});

TEST(trace_events, names_are_metadata_without_a_time) {
    char storage[256];
    // The length counts the control byte as one: 4 + 1 + 3 = 8. The hex escape ends at m, which is
    // not a hex digit.
    const std::string name("link\x1bmon", 8);
    // The flag chooses between naming the process (false) and naming the thread (true).
    std::size_t n = dc::render_name_event(storage, sizeof storage, false, 4155, 4155, name.data(), name.size());
    EXPECT_EQ(std::string(storage, n),
              "{\"ph\":\"M\",\"name\":\"process_name\",\"pid\":4155,\"tid\":4155,\"args\":{\"name\":"
              "\"link\\u001Bmon\"}}\n");
    n = dc::render_name_event(storage, sizeof storage, true, 4155, 4160, "worker", 6);
    EXPECT_EQ(
        std::string(storage, n),
        "{\"ph\":\"M\",\"name\":\"thread_name\",\"pid\":4155,\"tid\":4160,\"args\":{\"name\":\"worker\"}}\n");
}

// Args too long for one event: the members the viewers need stay, the
// rest is left out and said.
TEST(trace_events, args_that_do_not_fit_leave_the_event_whole) {
    // Four times the room of a whole event, so the member cannot fit whatever comes before it. The
    // args object has already been opened by then and stays, empty.
    const std::string long_name(4 * dc::TRACE_EVENT_MAX_BYTES, 'x');
    const dc::trace_event e{trace_phase::complete, "cmi_req_resp", "call", 1, 2, 3, 4, false, 0};
    const std::string s = rendered(e, long_name.c_str());
    EXPECT_EQ(s,
              "{\"ph\":\"X\",\"name\":\"cmi_req_resp\",\"cat\":\"call\",\"ts\":0.001,\"dur\":0.002,\"pid\":3,"
              "\"tid\":4,\"args\":{},\"truncated\":true}\n");
}

std::vector<dc::trace_unanswered> unanswered(std::size_t n) {
    std::vector<dc::trace_unanswered> v;
    // Ids and start times differ from entry to entry, but the thread is 10 in all of them; the
    // closing test counts entries by that number.
    for (std::size_t i = 0; i < n; ++i)
        v.push_back({"snmp_register_feature_async: cmi_send_request", i, i * 1000, 9, 10});
    return v;
}

// Builds a timeline of two events around the given closing. The separator goes only between
// events, so a closing must be able to follow an event directly. Summaries used with this document
// give 2 as their event count.
std::string document(const std::string& closing) {
    std::string doc = dc::TRACE_EVENTS_OPENING;
    doc += rendered({trace_phase::complete, "mts_send", "call", 1, 2, 3, 4, false, 0});
    doc += dc::TRACE_EVENTS_SEPARATOR;
    doc += rendered({trace_phase::async_begin, "mts_send", "reply", 1, 0, 3, 4, true, 5});
    doc += closing;
    return doc;
}

// Takes a copy so that it can remove the one trailing newline, which the checker would refuse. The
// checker keeps only a reference, so the string has to outlive it.
bool valid(std::string doc) {
    if (!doc.empty() && doc.back() == '\n') doc.pop_back();
    return json_checker(doc).whole_value();
}

TEST(trace_events, the_plain_closing_makes_a_document) {
    EXPECT_TRUE(valid(document(dc::TRACE_EVENTS_CLOSING)));
    // With no events at all, the closing follows the opening directly and must still give valid
    // JSON.
    EXPECT_TRUE(valid(std::string(dc::TRACE_EVENTS_OPENING) + dc::TRACE_EVENTS_CLOSING));
}

struct closing_case {
    const char* label;
    // How many calls were left open in total, which can be more than the closing lists.
    std::size_t unanswered;
    std::uint64_t cut;
    std::size_t listed;  // entries the closing names
};

const closing_case closing_cases[] = {
    {"all_answered", 0, 0, 0},
    {"three_left_open", 3, 0, 3},
    {"more_than_are_listed", dc::TRACE_EVENTS_UNANSWERED_LISTED + 8, 0, dc::TRACE_EVENTS_UNANSWERED_LISTED},
    {"events_cut_beyond_the_cap", 1, 12345, 1},
};

class trace_events_closing : public ::testing::TestWithParam<closing_case> {};

TEST_P(trace_events_closing, says_what_was_cut_and_left_open) {
    const closing_case& c = GetParam();
    const auto open = unanswered(c.unanswered);
    const dc::trace_events_summary s{"snmpd-trace", 2, c.cut, c.unanswered, open.data(), open.size()};
    char storage[dc::TRACE_EVENTS_CLOSING_MAX_BYTES];
    // Rendering fills storage while the arguments are worked out, and the string copies from it
    // only afterwards, so one statement is enough.
    const std::string closing(storage, dc::render_closing(storage, sizeof storage, s));
    const std::string doc = document(closing);
    EXPECT_TRUE(valid(doc)) << doc;
    // Searched for as one run of text, so the order of the three members is checked along with
    // their values.
    EXPECT_NE(closing.find("\"events\":2,\"events_cut\":" + std::to_string(c.cut) +
                           ",\"unanswered_count\":" + std::to_string(c.unanswered)),
              std::string::npos)
        << closing;
    std::size_t listed = 0;
    // Looks in the closing alone, not in the whole document. Moving on by one after a match keeps
    // the search from finding the same entry again.
    for (std::size_t at = 0; (at = closing.find("\"tid\":10", at)) != std::string::npos; ++at) ++listed;
    EXPECT_EQ(listed, c.listed) << closing;
    // The maximum size has to hold even the fullest list without leaving anything out.
    EXPECT_EQ(closing.find("truncated"), std::string::npos) << closing;
}

INSTANTIATE_TEST_SUITE_P(trace_events, trace_events_closing, ::testing::ValuesIn(closing_cases), case_label{});

// However little room the closing has, what it writes closes the document
// and stays inside the room.
TEST(trace_events, a_closing_in_any_room_is_valid) {
    const auto open = unanswered(dc::TRACE_EVENTS_UNANSWERED_LISTED);
    const dc::trace_events_summary s{"snmpd-trace", 2, 0, open.size(), open.data(), open.size()};
    // One byte more than the largest room, so that storage[room] exists as a guard byte in the
    // last round too.
    std::vector<char> storage(dc::TRACE_EVENTS_CLOSING_MAX_BYTES + 1, '#');
    for (std::size_t room = 0; room <= dc::TRACE_EVENTS_CLOSING_MAX_BYTES; room += 3) {
        // Refilled each round, or text from an earlier round could be taken for a write past the
        // room.
        std::fill(storage.begin(), storage.end(), '#');
        const std::size_t n = dc::render_closing(storage.data(), room, s);
        // A closing that is written needs one byte of room beyond its length for the terminator;
        // zero means that nothing fitted.
        ASSERT_LE(n + (n > 0 ? 1 : 0), room) << room;
        EXPECT_EQ(storage[room], '#') << room;
        if (n == 0) continue;
        EXPECT_TRUE(valid(document(std::string(storage.data(), n)))) << room << ": " << storage.data();
    }
}

}  // namespace
}  // namespace snmpd_test
