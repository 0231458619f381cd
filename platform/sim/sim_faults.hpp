// Fault rules of the simulated snmpd: faults aimed at one opcode, or at the
// k-th request of it, written in one small grammar so that they can come
// from the environment (MTS_SIM_FAULTS) and an unchanged feature binary
// runs against a failing daemon. Every host of the simulation reads the
// same variable with the same grammar.
//
//   rules   := rule { ";" rule }            blanks around tokens are ignored
//   rule    := target [ "*" n ] ":" action  n >= 1: the rule acts on n
//                                           requests, then is spent
//   target  := what [ "{" fields "}" ] [ "@" feature ] [ "#" k ]
//                                           @: only requests carrying this
//                                           feature name (no ';' ':' '#' '*');
//                                           k >= 1: from the k-th request
//                                           of it on (only the k-th
//                                           without a count)
//   fields  := name "=" value { "," name "=" value }
//                                           only requests whose field has
//                                           the value (request_fields.hpp):
//                                           a number field's by the one
//                                           number rule, a text's exactly;
//                                           at most max_fault_rule_fields,
//                                           values of at most
//                                           max_fault_field_text bytes,
//                                           none of fault_field_separators
//   what    := opcode                       decimal or 0x-hex
//            | function                     a library function's name, as
//                                           the call history names it
//            | "*"                          every opcode
//   action  := "undelivered"                the request is not delivered (-1)
//            | "status=" value              the daemon answers with this
//                                           status instead of handling it
//            | "lost"                       the daemon handles it, its reply
//                                           never arrives
//            | "short=" n                   the reply is n bytes shorter
//
// e.g. MTS_SIM_FAULTS="4852#1:undelivered; 4858:status=0x5D000003; 1823:lost"
//      MTS_SIM_FAULTS="snmp_register_feature*2:status=0x5D000003"
//      MTS_SIM_FAULTS="snmp_register_proto_instance_sap_map{sap_id=7,tag=eth0}*2:lost"
//
// Requests are counted per opcode (and per function, for rules naming one)
// from the moment the rules are set, every attempt of a retried request
// included. Where several rules match one request the first one written
// that is not spent acts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim_core {

struct request_target;  // call_log.hpp

// The environment variable every host of the simulation reads.
inline constexpr const char* faults_variable = "MTS_SIM_FAULTS";

enum class fault_kind : std::uint8_t { none, undelivered, status, lost, short_reply };

// Rules that answers added one by one may gather (a text set whole is
// bounded by its own length).
inline constexpr std::size_t max_fault_rules = 1024;
// Fields one rule may name, and the bytes of a field's value: the longest
// text field the library sends (a feature or trap name) fits.
inline constexpr std::size_t max_fault_rule_fields = 8;
inline constexpr std::size_t max_fault_field_text = 256;
// What a field's value may not hold: the grammar's own separators (and a
// zero byte, which no text field carries).
inline constexpr std::string_view fault_field_separators{";:#*@{},=\0", 10};

// What happens to one request.
struct fault {
    fault_kind kind = fault_kind::none;
    std::int32_t status = 0;    // fault_kind::status
    std::uint32_t shorter = 0;  // fault_kind::short_reply
};

// A field a rule aims at and the value it must have.
struct fault_field {
    std::string name;
    std::string text;     // as written (a text field's value)
    bool number = false;  // a number field: `value` is what it must be
    std::uint32_t value = 0;
};

struct fault_rule {
    bool every_opcode = false;
    std::uint32_t opcode = 0;
    std::string function;             // not empty: the requests of this function, whatever the opcode
    std::string feature;              // not empty: only requests carrying this feature name
    std::vector<fault_field> fields;  // only requests with these fields, all of them
    std::uint32_t nth = 0;            // 0: every request of the opcode
    std::uint32_t times = 0;          // 0: no count; else how many requests it acts on in all
    std::uint32_t used = 0;           // of times
    fault action;
};

// The rules of a text in the grammar above; nullopt and *error (the rule
// and what is wrong with it) for a text that does not follow it.
std::optional<std::vector<fault_rule>> parse_fault_rules(std::string_view text, std::string* error);

// The rules as a text in the grammar above, which parses back to the same
// rules ("" for none): opcodes in decimal, statuses in 0x-hex; a rule with
// a count says how many requests it has left, and a spent one is left out.
std::string fault_rules_text(const std::vector<fault_rule>& rules);

class fault_plan;

// Adds the rules of `text` after those in force in `plan`, whose counts go
// on: "" when added; else what is wrong with the text, or that the rules
// would pass max_fault_rules, and nothing added.
std::string add_fault_rules(fault_plan& plan, std::string_view text);

// The rules in force and the per-opcode request counts.
class fault_plan {
public:
    fault_plan() = default;
    explicit fault_plan(std::vector<fault_rule> rules) : rules_(std::move(rules)) {}
    // The rules of MTS_SIM_FAULTS (none when it is unset or empty). A value
    // that does not follow the grammar is reported on standard error and
    // ends the process (exit status 2): a run against a misspelt fault
    // would otherwise pass for one against the fault.
    static fault_plan from_environment();

    // Appends rules after those in force; the counts so far stay. False,
    // and nothing added, past max_fault_rules in all.
    bool add(std::vector<fault_rule> rules) {
        if (rules.size() > max_fault_rules || rules_.size() > max_fault_rules - rules.size()) return false;
        rules_.insert(rules_.end(), std::make_move_iterator(rules.begin()), std::make_move_iterator(rules.end()));
        return true;
    }
    // Counts one request of opcode (made by `function`, null when no library
    // function makes it) and returns what happens to it. A rule naming
    // fields acts only on a request given whole (the second form).
    fault next(std::uint32_t opcode, const char* function = nullptr, std::string_view feature = {});
    fault next(const request_target& request);
    [[nodiscard]] bool empty() const { return rules_.empty(); }
    [[nodiscard]] const std::vector<fault_rule>& rules() const { return rules_; }

private:
    fault next(std::uint32_t opcode, const char* function, std::string_view feature,
               const request_target* request);

    std::vector<fault_rule> rules_;
    std::map<std::uint32_t, std::uint32_t> seen_;
    std::map<std::string, std::uint32_t, std::less<>> seen_function_;
};

}  // namespace sim_core
