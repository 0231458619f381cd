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

#include "case_table.hpp"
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

    static void capture_stdout();
    static std::string captured_stdout();

    // The one cmi_req_resp call (fails the test unless there was exactly one).
    static mts_standin::call only_req_resp();
    static mts_standin::call only_send_request();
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


// The functions of every logged transport call, in call order.
std::vector<fn> call_sequence();
// Byte-for-byte comparison of a record; on a mismatch the message names the
// sizes and the first differing offsets with both bytes in hex. The one
// byte comparison of the suite.
::testing::AssertionResult same_bytes(const bytes& actual, const bytes& expected);

// The response slot a cmi_req_resp call is given.
enum class reply_slot : std::uint8_t {
    none,   // no slot: the request wants no reply buffer
    empty,  // a slot holding null, for the transport to fill
};

// One exchange the library must hand the transport, as a table row.
struct exchange {
    fn function = fn::cmi_req_resp;  // or fn::cmi_send_request
    std::uint32_t opcode = 0;
    std::uint32_t op_kind = 0;
    bool empty_strings = false;  // both strings "" (else both null)
    // cmi_req_resp only:
    std::uint32_t timeout = 0;
    reply_slot slot = reply_slot::none;
    // The payload byte for byte; the length word must be its size.
    bytes record{};
};

// Checks every argument of the logged call c against row: the function,
// opcode, operation kind, the record and its length, both strings,
// test_handle, and the daemon's address (sap 28 for cmi_req_resp, with the
// row's time-out and reply slot; {0xFE000000, 28} and a message record for
// cmi_send_request).
void expect_exchange(const mts_standin::call& c, const exchange& row);

}  // namespace snmpd_test
