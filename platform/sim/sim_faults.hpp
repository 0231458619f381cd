// Fault rules of the simulated snmpd: faults aimed at one opcode, or at the
// k-th request of it, written in one small grammar so that they can come
// from the environment (MTS_SIM_FAULTS) and an unchanged feature binary
// runs against a failing daemon. Every host of the simulation reads the
// same variable with the same grammar.
//
//   rules   := rule { ";" rule }            blanks around tokens are ignored
//   rule    := target ":" action
//   target  := opcode [ "#" k ]             opcode: decimal or 0x-hex, or "*"
//                                           for every opcode; k >= 1: only
//                                           the k-th request of that opcode
//   action  := "undelivered"                the request is not delivered (-1)
//            | "status=" value              the daemon answers with this
//                                           status instead of handling it
//            | "lost"                       the daemon handles it, its reply
//                                           never arrives
//            | "short=" n                   the reply is n bytes shorter
//
// e.g. MTS_SIM_FAULTS="4852#1:undelivered; 4858:status=0x5D000003; 1823:lost"
//
// Requests are counted per opcode from the daemon's start (a reset starts
// again), every attempt of a retried request included. Where several rules
// match one request the first one written acts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim_core {

// The environment variable every host of the simulation reads.
inline constexpr const char* faults_variable = "MTS_SIM_FAULTS";

enum class fault_kind : std::uint8_t { none, undelivered, status, lost, short_reply };

// What happens to one request.
struct fault {
    fault_kind kind = fault_kind::none;
    std::int32_t status = 0;    // fault_kind::status
    std::uint32_t shorter = 0;  // fault_kind::short_reply
};

struct fault_rule {
    bool every_opcode = false;
    std::uint32_t opcode = 0;
    std::uint32_t nth = 0;  // 0: every request of the opcode
    fault action;
};

// The rules of a text in the grammar above; nullopt and *error (the rule
// and what is wrong with it) for a text that does not follow it.
std::optional<std::vector<fault_rule>> parse_fault_rules(std::string_view text, std::string* error);

// The rules as a text in the grammar above, which parses back to the same
// rules ("" for none): opcodes in decimal, statuses in 0x-hex.
std::string fault_rules_text(const std::vector<fault_rule>& rules);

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

    // Counts one request of opcode and returns what happens to it.
    fault next(std::uint32_t opcode);
    [[nodiscard]] bool empty() const { return rules_.empty(); }
    [[nodiscard]] const std::vector<fault_rule>& rules() const { return rules_; }

private:
    std::vector<fault_rule> rules_;
    std::map<std::uint32_t, std::uint32_t> seen_;
};

}  // namespace sim_core
