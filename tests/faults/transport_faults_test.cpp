// Every transport call failing in turn, for every exported function: -1,
// another negative value and a positive value in each position of the
// call sequence, tokens of 0, payloads too large, too short or missing, and
// a heart-beat that fails on every call. Each case states the status, how
// many calls of each kind reached the transport, how many records were
// dropped and left live, the printed lines, and whether the caller's records
// stay untouched. Every case runs twice: with heart-beats that succeed and
// with heart-beats that always fail (only the synchronous registration sends
// one, so only its output changes).
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sanitizers.hpp"
#include "transport_fixture.hpp"

#ifdef SNMPD_TEST_ASAN
// From the sanitizer allocator's interface (GCC installs no header for it):
// non-zero while p is allocated and not yet freed.
extern "C" int __sanitizer_get_ownership(const volatile void* p);
#endif

namespace snmpd_test {
namespace {

using mts_standin::recv_answer;
using mts_standin::req_resp_answer;
using mts_standin::send_answer;

constexpr std::int32_t not_delivered = -1;
// Kept apart from -1 because the functions treat the two differently: a registration tries again
// after -1, but takes -7 as the outcome of the exchange.
constexpr std::int32_t other_negative = -7;
constexpr std::int32_t positive = 5;

// What the caller hands in; compared byte for byte before and after.
struct caller {
    // The fill values here and below are non-zero, so a function that merely clears an output on
    // failure is caught as well.
    std::uint32_t token = 0xA1B2C3D4;
    std::uint32_t status = 0x0BADF00D;
    snmp_sys_info info{};  // info_type 0: the set's conversion leaves it as it is
    snmp_counter_cache_params params{{0x11111111, 0x22222222, 0x33333333, 0x44444444}};
    unsigned char buf[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    mts_msg reply{};
    caller() { std::memset(info.data, 0x5A, sizeof info.data); }
};

// The reply member is not compared, so a parser case that counts as untouched says nothing about
// the reply record itself.
bool same(const caller& a, const caller& b) {
    return a.token == b.token && a.status == b.status && std::memcmp(&a.info, &b.info, sizeof a.info) == 0 &&
           std::memcmp(&a.params, &b.params, sizeof a.params) == 0 &&
           std::memcmp(a.buf, b.buf, sizeof a.buf) == 0;
}

using call_fn = std::int32_t (*)(caller&);

struct script {
    std::vector<req_resp_answer> req_resp;
    std::vector<send_answer> send_request;
    std::vector<send_answer> send;
    std::vector<recv_answer> recv;
    std::vector<std::int32_t> heartbeat;
    std::optional<bytes> parsed_reply;  // the reply a parser reads
};

// Also filled by position: {-1, 0, 0, 1, 1, 0, 2, 0, "", true} means status -1, one send, one
// receive, two drops, nothing live, no output and untouched records. A new member belongs at the
// end, where existing cases leave it at its default.
struct expectation {
    std::int32_t status = 0;
    std::size_t req_resp = 0, send_request = 0, send = 0, recv = 0, heartbeat = 0;
    std::size_t drops = 0;  // mts_drop calls, none of them repeated
    std::size_t live = 0;   // filled records left undropped
    std::string output;
    bool untouched = true;     // the caller's records as they were
    std::size_t warnings = 0;  // heart-beat warnings ahead of the output, with the scripted heart-beats
};

// The name does more than label the case. It becomes part of the test's name, so it must be unique
// and made of letters, digits and underscores, and the text "parse_reply" in it makes the test
// build a reply record for the call.
struct fault_case {
    std::string name;
    call_fn call;
    script s;
    expectation e;
};

// Lets GoogleTest print a failing parameter by its name instead of as a dump of its bytes.
std::ostream& operator<<(std::ostream& os, const fault_case& c) { return os << c.name; }

const std::string feature = "feat";
const std::string warning = "snmp_register_feature(): WARNING: Failed to send heart-beat for feat\n";
// Unlike the warning, this text and the next end without a newline. The output is compared whole,
// so adding one here would fail the cases that use it.
const std::string register_error = "ERROR:snmp_register_feature, feature feat failed to register";
const std::string sap_map_error =
    "ERROR:snmp_register_proto_instance_sap_map, feature feat with tag tag failed to register";
const snmpd_lock_owner owner{{0x01020304, 0x05060708}};

// Spells the result out because a minus sign is not allowed in a test name. Values that reach the
// default share one word, so two of them under the same prefix would collide.
std::string value_name(std::int32_t v) {
    switch (v) {
        case not_delivered: return "minus_one";
        case other_negative: return "other_negative";
        case positive: return "positive";
        case 0: return "zero";
        default: return "status";
    }
}

// The 0x77 bytes differ from the fill in caller, so a reply copied out despite a failing result
// shows up in same().
req_resp_answer with_buffer(std::int32_t result, std::size_t size) { return {result, bytes(size, 0x77)}; }
// The record filled whatever the result.
send_answer sent(std::int32_t result) { return {result, std::nullopt, true}; }

// ---- Synchronous functions with one exchange ------------------------------

struct sync_function {
    const char* name;
    call_fn call;
    std::size_t reply_size;  // 0: no response slot
    // The statuses expected when the exchange returns -1, -7 and 5, in that order.
    std::int32_t on_minus_one, on_other_negative, on_positive;
};

// The rows record several conventions. Some functions turn only -1 into SNMP_STATUS_NOT_DELIVERED,
// the lock functions and the role query turn -7 into it too, and the MIB, trap, system information
// and password calls pass -1 through. Removing a SAP map reports 0 for both -7 and 5, so its
// caller does not see those results. The lambdas capture nothing, which is what lets them convert
// to call_fn.
const sync_function sync_functions[] = {
    {"deregister_feature", [](caller&) { return snmp_deregister_feature(test_handle, feature.c_str()); }, 0,
     SNMP_STATUS_NOT_DELIVERED, other_negative, positive},
    {"force_deregister_feature",
     [](caller&) { return snmp_force_deregister_feature(test_handle, feature.c_str()); }, 0,
     SNMP_STATUS_NOT_DELIVERED, other_negative, positive},
    {"deregister_feature_sync_flag",
     [](caller&) { return _snmp_deregister_feature(test_handle, feature.c_str(), 0, nullptr, 1); }, 0,
     SNMP_STATUS_NOT_DELIVERED, other_negative, positive},
    {"deregister_proto_instance_sap_map",
     [](caller&) { return snmp_deregister_proto_instance_sap_map(test_handle, feature.c_str(), "tag"); }, 0,
     SNMP_STATUS_NOT_DELIVERED, 0, 0},
    {"load_asap_mib", [](caller&) { return snmp_load_asap_mib(test_handle, "mib"); }, 0, not_delivered,
     other_negative, positive},
    {"unload_asap_mib", [](caller&) { return snmp_unload_asap_mib(test_handle, "mib"); }, 0, not_delivered,
     other_negative, positive},
    {"get_trap_status", [](caller& c) { return snmp_get_trap_status(test_handle, "grp", "trap", &c.status); },
     848, not_delivered, other_negative, positive},
    {"get_sys_info", [](caller& c) { return snmp_get_sys_info(test_handle, &c.info); }, 1032, not_delivered,
     other_negative, positive},
    {"set_sys_info", [](caller& c) { return snmp_set_sys_info(test_handle, &c.info); }, 1032, not_delivered,
     other_negative, positive},
    {"update_user_passwd",
     [](caller&) { return snmp_update_user_passwd(test_handle, "user", "password1", "password2"); }, 16,
     not_delivered, other_negative, positive},
    {"role_user_not_assigned", [](caller&) { return snmp_if_common_role_user_not_assigned("user", test_handle); },
     0, SNMP_STATUS_NOT_DELIVERED, SNMP_STATUS_NOT_DELIVERED, positive},
    {"conf_lock", [](caller&) { return snmpd_conf_lock(test_handle, &owner); }, 0, SNMP_STATUS_NOT_DELIVERED,
     SNMP_STATUS_NOT_DELIVERED, positive},
    {"conf_unlock", [](caller&) { return snmpd_conf_unlock(test_handle, &owner); }, 0, SNMP_STATUS_NOT_DELIVERED,
     SNMP_STATUS_NOT_DELIVERED, positive},
    {"conf_lock_unlock_req", [](caller&) { return snmpd_conf_lock_unlock_req(test_handle, 7, &owner); }, 0,
     SNMP_STATUS_NOT_DELIVERED, SNMP_STATUS_NOT_DELIVERED, positive},
};

void add_sync_cases(std::vector<fault_case>& out) {
    for (const sync_function& f : sync_functions) {
        // Pairs each scripted result with its expected status, so one row yields three cases, for
        // example conf_lock_minus_one, conf_lock_other_negative and conf_lock_positive.
        const std::pair<std::int32_t, std::int32_t> results[] = {
            {not_delivered, f.on_minus_one}, {other_negative, f.on_other_negative}, {positive, f.on_positive}};
        for (const auto& [result, status] : results) {
            fault_case c{std::string(f.name) + "_" + value_name(result), f.call, {}, {}};
            // Where a response slot is given, a failing exchange still hands a
            // buffer back; it must be released.
            c.s.req_resp = {f.reply_size != 0 ? with_buffer(result, f.reply_size) : req_resp_answer{result, {}}};
            // The untouched flag keeps its default of true, so even a positive result must leave
            // the caller's output records alone.
            c.e.status = status;
            // One exchange even for -1: these functions do not try again, unlike the two
            // registrations below.
            c.e.req_resp = 1;
            out.push_back(c);
        }
    }
    // The system information read without a reply buffer.
    out.push_back({"get_sys_info_zero_without_buffer",
                   [](caller& c) { return snmp_get_sys_info(test_handle, &c.info); },
                   {{req_resp_answer{0, {}}}, {}, {}, {}, {}, {}},
                   {SNMP_STATUS_INVALID_ARGUMENT, 1, 0, 0, 0, 0, 0, 0, "", true}});
    // SNMP_STATUS_NO_RESPONSE comes back unchanged, and the caller's status word is not written.
    out.push_back({"get_trap_status_no_response",
                   [](caller& c) { return snmp_get_trap_status(test_handle, "grp", "trap", &c.status); },
                   {{req_resp_answer{SNMP_STATUS_NO_RESPONSE, {}}}, {}, {}, {}, {}, {}},
                   {SNMP_STATUS_NO_RESPONSE, 1, 0, 0, 0, 0, 0, 0, "", true}});
}

// ---- The two synchronous registrations: up to three attempts ---------------

void add_attempt_cases(std::vector<fault_case>& out) {
    struct registration {
        const char* name;
        call_fn call;
        bool heartbeat;
        // After three undelivered attempts the feature registration returns the bare -1, while the
        // SAP map registration returns SNMP_STATUS_NOT_DELIVERED. The map also reports 0 once an
        // exchange ends in -7 or 5.
        std::int32_t after_three, delivered_other_negative, delivered_positive;
        const std::string* error;
    };
    const registration registrations[] = {
        {"register_feature", [](caller&) { return snmp_register_feature(test_handle, feature.c_str()); }, true,
         not_delivered, other_negative, positive, &register_error},
        {"register_proto_instance_sap_map",
         [](caller&) { return snmp_register_proto_instance_sap_map(test_handle, feature.c_str(), "tag", 7); },
         false, SNMP_STATUS_NOT_DELIVERED, 0, 0, &sap_map_error},
    };
    for (const registration& r : registrations) {
        for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
            // Attempts before this one not delivered; this one fails otherwise.
            for (const std::int32_t result : {other_negative, positive}) {
                fault_case c{
                    std::string(r.name) + "_attempt" + std::to_string(attempt) + "_" + value_name(result),
                    r.call,
                    {},
                    {}};
                // For attempt 2 and -7 the queue is {-1, -7}: the first answer causes a retry and
                // the second ends the loop. Two exchanges are expected, with status -7 for the
                // feature and 0 for the SAP map.
                c.s.req_resp.assign(attempt - 1, req_resp_answer{not_delivered, {}});
                c.s.req_resp.push_back({result, {}});
                c.e.status = result == other_negative ? r.delivered_other_negative : r.delivered_positive;
                c.e.req_resp = attempt;
                // A heart-beat goes with each attempt, not with each registration, so a retry adds
                // another one.
                c.e.heartbeat = r.heartbeat ? attempt : 0;
                out.push_back(c);
            }
        }
        fault_case c{std::string(r.name) + "_never_delivered", r.call, {}, {}};
        c.s.req_resp.assign(3, req_resp_answer{not_delivered, {}});
        c.e.status = r.after_three;
        c.e.req_resp = 3;
        c.e.heartbeat = r.heartbeat ? 3 : 0;
        // The error line belongs to three undelivered attempts only. The cases above, which end in
        // -7 or 5, expect no output.
        c.e.output = *r.error;
        out.push_back(c);
    }
    // A heart-beat failing in one attempt only: its warning, nothing else.
    for (std::size_t failing = 1; failing <= 3; ++failing) {
        fault_case c{"register_feature_heartbeat" + std::to_string(failing) + "_fails",
                     [](caller&) { return snmp_register_feature(test_handle, feature.c_str()); },
                     {},
                     {}};
        c.s.req_resp.assign(3, req_resp_answer{not_delivered, {}});
        c.s.heartbeat = {0, 0, 0};
        // With failing at 2 the heart-beats answer {0, 5, 0}. The registration carries on
        // regardless: three attempts, three heart-beats and one warning.
        c.s.heartbeat[failing - 1] = positive;
        c.e.status = not_delivered;
        c.e.req_resp = 3;
        c.e.heartbeat = 3;
        c.e.warnings = 1;
        c.e.output = register_error;
        out.push_back(c);
    }
}

// ---- Asynchronous requests ---------------------------------------------------

void add_async_cases(std::vector<fault_case>& out) {
    struct async_function {
        const char* name;
        call_fn call;
        // Decides what -7 and 5 mean. When false, anything but -1 counts as sent.
        bool only_zero_is_sent;  // the deregistration: any other result is passed on
    };
    const async_function functions[] = {
        {"register_feature_async",
         [](caller& c) { return snmp_register_feature_async(test_handle, feature.c_str(), &c.token); }, false},
        {"deregister_feature_async",
         [](caller& c) { return snmp_deregister_feature_async(test_handle, feature.c_str(), &c.token); }, true},
        {"force_deregister_feature_async",
         [](caller& c) { return snmp_force_deregister_feature_async(test_handle, feature.c_str(), &c.token); },
         true},
        {"deregister_feature_async_flag",
         [](caller& c) { return _snmp_deregister_feature(test_handle, feature.c_str(), 2, &c.token, 0); }, true},
        {"register_proto_sap_map_async",
         [](caller& c) {
             return snmp_register_proto_sap_map_async(test_handle, feature.c_str(), "tag", 7, &c.token);
         },
         false},
        {"deregister_proto_sap_map_async",
         [](caller& c) {
             return snmp_deregister_proto_sap_map_async(test_handle, feature.c_str(), "tag", &c.token);
         },
         false},
    };
    for (const async_function& f : functions) {
        for (const std::int32_t result : {not_delivered, other_negative, positive}) {
            fault_case c{std::string(f.name) + "_" + value_name(result), f.call, {}, {}};
            // The record is filled even when the send fails, so a function that returns without
            // dropping it leaves one live message to count.
            c.s.send_request = {sent(result)};
            c.e.send_request = 1;
            // For -7, snmp_register_feature_async reports 0, drops the sent record and writes the
            // token, while snmp_deregister_feature_async returns -7, leaves the record live and
            // does not touch the token. For -1 both return SNMP_STATUS_NOT_DELIVERED.
            const bool counted_as_sent = result != not_delivered && !f.only_zero_is_sent;
            if (counted_as_sent) {
                c.e.status = 0;
                c.e.drops = 1;
                c.e.untouched = false;  // the token
            } else {
                c.e.status = result == not_delivered ? SNMP_STATUS_NOT_DELIVERED : result;
                c.e.live = 1;  // not dropped, whatever the transport put in it
            }
            out.push_back(c);
        }
    }
}

// ---- Direct queries ----------------------------------------------------------

// NOLINTNEXTLINE(modernize-return-braced-init-list): braces would make a list of two bytes
bytes payload_of(std::size_t n) { return bytes(n, 0x42); }

void add_direct_cases(std::vector<fault_case>& out) {
    struct query {
        const char* name;
        call_fn call;
        // The exact payload size the query accepts: the cases below expect -1 for one byte more
        // and for one byte less.
        std::size_t limit;
        // Only the change-time query prints a line. Its 9 is the limit of 8 plus the one extra
        // byte of the oversized case.
        const char* big_line;  // printed for a payload over the limit, or null
    };
    const query queries[] = {
        {"counter_cache_params", [](caller& c) { return snmp_get_counter_cache_params(test_handle, &c.params); },
         16, nullptr},
        {"mgmt_conf_last_change_time",
         [](caller& c) { return snmp_get_mgmt_conf_last_change_time(test_handle, c.buf, sizeof c.buf); }, 8,
         "snmp_get_mgmt_conf_last_change_time received big packet 9 expected size = 8\n"},
    };
    for (const query& q : queries) {
        const std::string base = q.name;
        const recv_answer good{0, payload_of(q.limit), std::nullopt, 0};
        // mts_send fails; the record it may have filled is not dropped.
        for (const std::int32_t result : {not_delivered, other_negative}) {
            out.push_back({base + "_send_" + value_name(result),
                           q.call,
                           {{}, {}, {sent(result)}, {}, {}, {}},
                           {result, 0, 0, 1, 0, 0, 0, 1, "", true}});
        }
        // A positive mts_send result is a send like 0.
        out.push_back({base + "_send_positive",
                       q.call,
                       {{}, {}, {sent(positive)}, {good}, {}, {}},
                       {0, 0, 0, 1, 1, 0, 2, 0, "", false}});
        // The send succeeded but gave token 0, which cannot select a reply, so no receive is made.
        // The sent record is still dropped, unlike after a failed send.
        out.push_back({base + "_token_zero",
                       q.call,
                       {{}, {}, {send_answer{0, 0u, {}}}, {}, {}, {}},
                       {-1, 0, 0, 1, 0, 0, 1, 0, "unable to set token\n", true}});
        for (const std::int32_t result : {not_delivered, other_negative}) {
            // A payload is scripted although the receive fails, and it must be ignored. The single
            // drop is the sent record.
            out.push_back({base + "_recv_" + value_name(result),
                           q.call,
                           {{}, {}, {}, {recv_answer{result, payload_of(q.limit), std::nullopt, 0}}, {}, {}},
                           {result, 0, 0, 1, 1, 0, 1, 0, "", true}});
        }
        // A positive receive result counts as success: the caller's record is written, and both
        // the sent message and the reply are dropped.
        out.push_back({base + "_recv_positive",
                       q.call,
                       {{}, {}, {}, {recv_answer{positive, payload_of(q.limit), std::nullopt, 0}}, {}, {}},
                       {0, 0, 0, 1, 1, 0, 2, 0, "", false}});
        // The last entry claims a full size without any payload, so a check of the size alone
        // would let a missing buffer through.
        const std::pair<const char*, recv_answer> payloads[] = {
            {"_payload_too_large", {0, payload_of(q.limit + 1), std::nullopt, 0}},
            {"_payload_short", {0, payload_of(q.limit - 1), std::nullopt, 0}},
            {"_payload_missing", {0, std::nullopt, std::nullopt, 0}},
            {"_payload_missing_size_claimed", {0, std::nullopt, static_cast<std::uint32_t>(q.limit), 0}},
        };
        for (const auto& [suffix, answer] : payloads) {
            const bool big = answer.payload && answer.payload->size() > q.limit;
            // All four payloads give -1 with two drops, because a rejected reply must be released
            // just like a good one. The printed line is expected only for an oversized payload in
            // a query that has such a line.
            out.push_back({base + suffix,
                           q.call,
                           {{}, {}, {}, {answer}, {}, {}},
                           {-1, 0, 0, 1, 1, 0, 2, 0, big && q.big_line != nullptr ? q.big_line : "", true}});
        }
    }
}

// ---- Reply parsers: the payload is the only thing the transport answers -------

void add_parser_cases(std::vector<fault_case>& out) {
    // Also hands in the status word, which has to keep its old value when the reply is too short
    // to read.
    const call_fn feature_parser = [](caller& c) {
        return snmp_register_feature_async_parse_reply(&c.reply, &c.status);
    };
    const call_fn sap_parser = [](caller& c) { return snmp_proto_sap_map_parse_reply(&c.reply); };
    // Both names must contain "parse_reply", or the test would pass the parser an empty record
    // instead of the scripted one.
    for (const auto& [name, fn] :
         {std::pair{"feature_parse_reply", feature_parser}, std::pair{"sap_map_parse_reply", sap_parser}}) {
        out.push_back({std::string(name) + "_no_payload",
                       fn,
                       {{}, {}, {}, {}, {}, std::nullopt},
                       {SNMP_STATUS_NO_PAYLOAD, 0, 0, 0, 0, 0, 0, 1, "", true}});
        // One byte short of the twelve-byte feature reply scripted in util_header_test.cpp, so a
        // parser that checks only for a non-null payload fails here.
        out.push_back({std::string(name) + "_payload_11_bytes",
                       fn,
                       {{}, {}, {}, {}, {}, bytes(11, 0)},
                       {SNMP_STATUS_NO_PAYLOAD, 0, 0, 0, 0, 0, 0, 1, "", true}});
    }
}

// Adds up to 105 cases: 44 synchronous, 17 for the attempts, 18 asynchronous, 22 direct and 4 for
// the parsers. The suite runs each twice, which makes 210 tests.
std::vector<fault_case> all_cases() {
    std::vector<fault_case> out;
    add_sync_cases(out);
    add_attempt_cases(out);
    add_async_cases(out);
    add_direct_cases(out);
    add_parser_cases(out);
    return out;
}

// The bool in the tuple selects the run in which every heart-beat fails.
class transport_fault : public transport_test,
                        public ::testing::WithParamInterface<std::tuple<fault_case, bool>> {};

TEST_P(transport_fault, status_calls_drops_output_and_caller_records) {
    const auto& [c, heartbeat_fails] = GetParam();
    for (const auto& a : c.s.req_resp) mts_standin::push_req_resp(a);
    for (const auto& a : c.s.send_request) mts_standin::push_send_request(a);
    for (const auto& a : c.s.send) mts_standin::push_send(a);
    for (const auto& a : c.s.recv) mts_standin::push_recv(a);
    // The scripted heart-beats are left out in this run, so that the failing default answers each
    // one.
    if (heartbeat_fails) {
        mts_standin::set_default_heartbeat(1);
    } else {
        for (const auto r : c.s.heartbeat) mts_standin::push_heartbeat(r);
    }

    caller args;
    if (c.name.find("parse_reply") != std::string::npos) args.reply = mts_standin::make_message(c.s.parsed_reply);
    // Taken after the reply is built and before the call, so that any difference comes from the
    // call.
    const caller before = args;

    capture_stdout();
    const std::int32_t status = c.call(args);
    // The capture ends before the first expectation, which keeps failure messages out of the
    // compared text.
    const std::string output = captured_stdout();

    EXPECT_EQ(status, c.e.status);
    EXPECT_EQ(mts_standin::count(fn::cmi_req_resp), c.e.req_resp);
    EXPECT_EQ(mts_standin::count(fn::cmi_send_request), c.e.send_request);
    EXPECT_EQ(mts_standin::count(fn::mts_send), c.e.send);
    EXPECT_EQ(mts_standin::count(fn::mts_recv), c.e.recv);
    EXPECT_EQ(mts_standin::count(fn::sysmgr_heartbeat), c.e.heartbeat);
    const auto drops = mts_standin::drops();
    // Checked together with the live count: a missing drop shows as a live record, and a repeated
    // one is caught in the loop below.
    EXPECT_EQ(drops.size(), c.e.drops);
    for (const auto& d : drops) {
        EXPECT_NE(d.message, 0u) << "a record dropped that holds no message";
        EXPECT_FALSE(d.already_dropped) << "a record dropped twice";
        EXPECT_EQ(d.handle, test_handle);
    }
    // The record a parser reads belongs to its caller: it stays live.
    EXPECT_EQ(mts_standin::live_messages(), c.e.live);

    std::string expected_output;
    // When every heart-beat fails there is one warning per heart-beat. For
    // register_feature_attempt2_positive that means none in the first run and two in the second.
    // The SAP map registration expects zero heart-beats, so its output is the same in both.
    for (std::size_t i = 0; i < (heartbeat_fails ? c.e.heartbeat : c.e.warnings); ++i) expected_output += warning;
    EXPECT_EQ(output, expected_output + c.e.output);
    // A case that expects a write only skips this comparison; what was written is not checked
    // here.
    if (c.e.untouched) {
        EXPECT_TRUE(same(args, before)) << "the caller's records were written";
    }

#ifdef SNMPD_TEST_ASAN
    // Every reply buffer that came back was released before the call returned.
    for (const auto& call : mts_standin::calls(fn::cmi_req_resp)) {
        // Exchanges without a response slot have no buffer to look up.
        if (call.reply_buffer != nullptr) {
            EXPECT_FALSE(__sanitizer_get_ownership(call.reply_buffer)) << "reply buffer not freed";
        }
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(every_call, transport_fault,
                         ::testing::Combine(::testing::ValuesIn(all_cases()), ::testing::Bool()),
                         [](const auto& param_info) {
                             // The suffix keeps the names of the two runs of a case apart, as
                             // GoogleTest requires unique names within a suite.
                             return std::get<0>(param_info.param).name +
                                    (std::get<1>(param_info.param) ? "_heartbeat_fails" : "");
                         });

}  // namespace
}  // namespace snmpd_test
