// Expectations on a call history, checked against its JSON lines (the
// `calls --json` lines of the daemon process, the stand-in's calls_json):
// what a test states it expects the feature to send, and, when not met,
// the call that came closest and each field that differed, one line each
// in the words of snmpd_sim's verify() (docs/python.md, "Expectations";
// both held to tests/fixtures/expectations/cases.json).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim_json.hpp"

namespace sim_core {

// A function (a name of CALL_FUNCTIONS, or an opcode in decimal, which
// stands for every function of it) expected with these fields, from
// at_least to at_most times (nullopt: no most).
struct call_expectation {
    std::string function;
    // A member of the decoded request ("name", "sap_id"), else a key of the
    // history line ("feature", "outcome"; "kind" for "op_kind_name"), and
    // the value it must have, in the order given.
    std::vector<std::pair<std::string, json_value>> fields;
    std::uint64_t at_least = 1;
    std::optional<std::uint64_t> at_most;
};

// The lines of each expectation that `calls` (history lines, oldest first)
// do not meet and, with no_other_calls, of each call none expected
// (heart-beats aside unless one names them); empty when all are met.
std::vector<std::string> expectation_misses(const std::vector<call_expectation>& expectations,
                                            const std::vector<json_value>& calls, bool no_other_calls);

// The history lines as values (a line that is not JSON is left out).
std::vector<json_value> parse_call_lines(const std::vector<std::string>& lines);

}  // namespace sim_core
