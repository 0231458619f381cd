// Which exported function of the library made a transport call, from the
// request it carried: the tracer's timeline names each slice by it
// ("snmp_register_feature: cmi_req_resp").
#pragma once

#include <cstdint>

#include "snmpd_decode.hpp"

namespace snmpd::decode {

// The exported function that sends `request` (decoded from a call of `fn`
// with `opcode` and `kind`), or null when no one export sends it so: a
// request the library does not make, or a call that carries no request
// (mts_send's direct queries are named by their opcode alone).
const char* exported_call_name(transport_fn fn, std::uint32_t opcode, std::uint32_t kind, const record& request);

}  // namespace snmpd::decode
