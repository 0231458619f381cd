// The stand-in's fn and the decoder's (and the capture's) transport_fn are
// both defined from mts_transport.h's list, so one is the other's number.
#pragma once

#include "mts_standin.hpp"
#include "snmpd_decode.hpp"

namespace mts_standin::detail {

// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the one list.
#define SAME_NUMBER(name, number) \
    static_assert(static_cast<int>(fn::name) == static_cast<int>(snmpd::decode::transport_fn::name));
MTS_TRANSPORT_FUNCTIONS(SAME_NUMBER)
#undef SAME_NUMBER

inline snmpd::decode::transport_fn decoder_fn(fn f) { return static_cast<snmpd::decode::transport_fn>(f); }

}  // namespace mts_standin::detail
