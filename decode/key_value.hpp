// The one key=value text form of the host tools' call lines (the tracer's
// text output, the stand-in's call log): each piece appends " name=value"
// to a text_buffer, so a line is its leading word and a run of pieces.
//
//   number   " pid=4155", " result=-1"
//   named    " opcode=SNMP_OPC_FEATURE_REG(4852)", or " opcode=77" unnamed
//   hex      " node=0xFE000000"
//   string   " str1=\"demo\"" (append_quoted_text), " str1=null" for none
//   record   " request=snmp_feature_req{name=\"demo\" force=0}"
//   result   " result=0(SNMP_STATUS_SUCCESS)"; a large value without a
//            name, a daemon's or transport's own code, in hex:
//            " result=1560281089(0x5D000001)"
#pragma once

#include <cstddef>
#include <cstdint>

#include "snmpd_decode.hpp"

namespace snmpd::decode {

void kv_number(text_buffer& out, const char* name, std::int64_t value);
void kv_named(text_buffer& out, const char* name, std::uint32_t value, const char* value_name);
void kv_hex(text_buffer& out, const char* name, std::uint32_t value);
// `data` null: " key=null".
void kv_string(text_buffer& out, const char* name, const char* data, std::size_t length);
// A bare word: " reply=none", " length=null".
void kv_word(text_buffer& out, const char* name, const char* word);
void kv_record(text_buffer& out, const char* name, const record& rec);
// A transport function's result, named by result_name().
void kv_result(text_buffer& out, transport_fn fn, std::int32_t result);

}  // namespace snmpd::decode
