// A test fixture over the scripted transport stand-in: a fresh transport
// for every test, stdout captured on demand, and the expectations most tests
// share.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "mts_standin.hpp"
#include "mts_standin_gtest.hpp"  // the stand-in's types print by field
#include "snmpd_client.h"

namespace snmpd_test {

using mts_standin::bytes;
using mts_standin::fn;

inline constexpr mts_handle test_handle = 0x1234;

class transport_test : public ::testing::Test {
protected:
    void SetUp() override { mts_standin::reset(); }
    void TearDown() override { mts_standin::reset(); }

    void capture_stdout();
    std::string captured_stdout();

    // The one cmi_req_resp call (fails the test unless there was exactly one).
    mts_standin::call only_req_resp();
    mts_standin::call only_send_request();
};

// A string of n copies of c.
std::string repeated(std::size_t n, char c = 'a');
// A string of n characters 'A'..'Z' cycling, so cuts show where they fall.
std::string lettered(std::size_t n);
// n zero bytes.
bytes zeros(std::size_t n);
// Writes big-endian value into b at offset.
void put_be32(bytes& b, std::size_t offset, std::uint32_t value);
// Writes the characters of s into b at offset (no terminator).
void put_text(bytes& b, std::size_t offset, const std::string& s);

// Names parameterised tests after their case's `name` member.
struct case_name {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& p) const {
        return p.param.name;
    }
};

// The functions of every logged transport call, in call order.
std::vector<fn> call_sequence();
// Byte-for-byte comparison of a record; on a mismatch the message names the
// sizes and the first differing offsets with both bytes in hex.
::testing::AssertionResult same_bytes(const bytes& actual, const bytes& expected);

// A registration-family request, as the transport saw it: `record` sent
// with strings "" and "" from test_handle.
// Synchronous: cmi_req_resp without a response slot, sap 28.
void expect_registration_sync_call(const mts_standin::call& c, std::uint32_t opcode, std::uint32_t kind,
                                   std::uint32_t timeout, const bytes& record);
// Asynchronous: cmi_send_request to {0xFE000000, 28} with a message record.
void expect_registration_async_call(const mts_standin::call& c, std::uint32_t opcode, std::uint32_t kind,
                                    const bytes& record);

}  // namespace snmpd_test
