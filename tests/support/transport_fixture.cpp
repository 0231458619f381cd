#include "transport_fixture.hpp"

#include <algorithm>
#include <cstdio>

namespace snmpd_test {

void transport_test::capture_stdout() { ::testing::internal::CaptureStdout(); }

// Ends the capture that capture_stdout began, so that call must come first; later output goes to
// the real stdout again.
std::string transport_test::captured_stdout() {
    EXPECT_EQ(std::fflush(stdout), 0) << "output still buffered is not captured";
    return ::testing::internal::GetCapturedStdout();
}

mts_standin::call transport_test::only_req_resp() {
    const auto calls = mts_standin::calls(fn::cmi_req_resp);
    EXPECT_EQ(calls.size(), 1u);
    // EXPECT_EQ does not stop the test, and front() on an empty vector is undefined, so an empty
    // log gives a default call. With several calls the first is returned.
    return calls.empty() ? mts_standin::call{} : calls.front();
}

mts_standin::call transport_test::only_send_request() {
    const auto calls = mts_standin::calls(fn::cmi_send_request);
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? mts_standin::call{} : calls.front();
}

// NOLINTNEXTLINE(modernize-return-braced-init-list): braces would make a string of two characters
std::string repeated(std::size_t n, char c) { return std::string(n, c); }

std::string lettered(std::size_t n) {
    std::string s(n, ' ');
    // The 27th character is 'A' again: lettered(28) ends in "ZAB".
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 26);
    return s;
}

// NOLINTNEXTLINE(modernize-return-braced-init-list): braces would make a list of two bytes
bytes zeros(std::size_t n) { return bytes(n, 0); }

void put_be32(bytes& b, std::size_t offset, std::uint32_t value) {
    // b is never grown: at() throws std::out_of_range for a byte past its end. 0x01020304 at
    // offset 8 fills bytes 8 to 11 with 01 02 03 04.
    b.at(offset) = static_cast<unsigned char>(value >> 24);
    b.at(offset + 1) = static_cast<unsigned char>(value >> 16);
    b.at(offset + 2) = static_cast<unsigned char>(value >> 8);
    b.at(offset + 3) = static_cast<unsigned char>(value);
}

void put_text(bytes& b, std::size_t offset, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) b.at(offset + i) = static_cast<unsigned char>(s[i]);
}

std::vector<fn> call_sequence() {
    std::vector<fn> out;
    for (const auto& c : mts_standin::calls()) out.push_back(c.function);
    return out;
}

::testing::AssertionResult same_bytes(const bytes& actual, const bytes& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << "size " << actual.size() << ", want " << expected.size();
    int shown = 0;
    // Only the common length is walked: 12 bytes against 16 with the same first 12 give just the
    // size line.
    const std::size_t n = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < n && shown < 16; ++i) {
        if (actual[i] == expected[i]) continue;
        char line[64];
        // At most 48 characters and the NUL: it cannot be cut short.
        static_cast<void>(
            std::snprintf(line, sizeof line, "\n  offset %zu: got %02x, want %02x", i, actual[i], expected[i]));
        failure << line;
        ++shown;
    }
    return failure;
}

void expect_exchange(const mts_standin::call& c, const exchange& row) {
    // An optional holding "" and one holding nothing compare unequal, so a null passed in place of
    // "" fails the row.
    const std::optional<std::string> strings = row.empty_strings ? std::optional<std::string>("") : std::nullopt;
    EXPECT_EQ(c.function, row.function);
    EXPECT_EQ(c.opcode, row.opcode);
    EXPECT_EQ(c.op_kind, row.op_kind);
    EXPECT_TRUE(same_bytes(c.payload, row.record));
    EXPECT_EQ(c.length, row.record.size());
    EXPECT_EQ(c.str1, strings);
    EXPECT_EQ(c.str2, strings);
    EXPECT_EQ(c.handle, test_handle);
    if (row.function == fn::cmi_send_request) {
        // A fatal failure returns from this function only, before dest is dereferenced; the
        // calling test goes on.
        ASSERT_TRUE(c.dest.has_value());
        EXPECT_EQ(c.dest->node, 0xFE000000u);
        EXPECT_EQ(c.dest->sap, 28u);
        EXPECT_NE(c.msg, nullptr);
        return;
    }
    EXPECT_TRUE(c.length_given);
    EXPECT_EQ(c.sap, 28u);
    EXPECT_EQ(c.timeout, row.timeout);
    EXPECT_EQ(c.response_slot_given, row.slot != reply_slot::none);
    if (row.slot == reply_slot::empty) {
        EXPECT_TRUE(c.response_slot_was_null);
    }
}

}  // namespace snmpd_test
