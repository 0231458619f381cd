// The fields of a request as the call history gives them: a member of its
// decoded record, else a key of its history line. The expectation checker
// (call_expect.hpp) and the fault rules (sim_faults.hpp) both look a field
// up here, so that `sap_id=7` means the same to both.
#pragma once

#include <string_view>
#include <vector>

#include "call_log.hpp"
#include "sim_json.hpp"

namespace sim_core {

// The field `name` of a history line (parsed): a member of its decoded
// record ("name", "sap_id", "type"), else a key of the line ("feature",
// "outcome"; "kind" for "op_kind_name"); null when the call lacks it.
const json_value* call_field(const json_value& call, std::string_view name);

// A field that a request carries as it arrives, before anything is made
// of it (its outcome and status are not known yet).
struct request_field {
    std::string_view name;
    bool number;  // else text
};

// Every such field, each name once: the members of every record the
// decoder reads in a request (its secrets aside), then the keys of the
// history line that describe the request.
std::vector<request_field> request_fields();

// A request's history line as it arrives (seq 0, its outcome not yet
// settled), parsed, for call_field.
json_value request_line(const request_target& request);

}  // namespace sim_core
