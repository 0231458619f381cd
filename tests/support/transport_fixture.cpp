#include "transport_fixture.hpp"

#include <algorithm>
#include <cstdio>

namespace snmpd_test {

void transport_test::capture_stdout() { ::testing::internal::CaptureStdout(); }

std::string transport_test::captured_stdout() {
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

mts_standin::call transport_test::only_req_resp() {
    const auto calls = mts_standin::calls(fn::cmi_req_resp);
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? mts_standin::call{} : calls.front();
}

mts_standin::call transport_test::only_send_request() {
    const auto calls = mts_standin::calls(fn::cmi_send_request);
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? mts_standin::call{} : calls.front();
}

std::string repeated(std::size_t n, char c) { return std::string(n, c); }

std::string lettered(std::size_t n) {
    std::string s(n, ' ');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 26);
    return s;
}

bytes zeros(std::size_t n) { return bytes(n, 0); }

void put_be32(bytes& b, std::size_t offset, std::uint32_t value) {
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
    if (actual.size() != expected.size()) {
        failure << "size " << actual.size() << ", expected " << expected.size() << "; ";
    }
    int shown = 0;
    const std::size_t n = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < n && shown < 16; ++i) {
        if (actual[i] == expected[i]) continue;
        char line[64];
        std::snprintf(line, sizeof line, "[%zu] %02X, expected %02X; ", i, actual[i], expected[i]);
        failure << line;
        ++shown;
    }
    return failure;
}

void expect_registration_sync_call(const mts_standin::call& c, std::uint32_t opcode, std::uint32_t kind,
                                   std::uint32_t timeout, const bytes& record) {
    const std::optional<std::string> empty_string{""};
    EXPECT_EQ(c.opcode, opcode);
    EXPECT_EQ(c.op_kind, kind);
    EXPECT_TRUE(same_bytes(c.payload, record));
    EXPECT_TRUE(c.length_given);
    EXPECT_EQ(c.length, record.size());
    EXPECT_FALSE(c.response_slot_given);
    EXPECT_EQ(c.str1, empty_string);
    EXPECT_EQ(c.str2, empty_string);
    EXPECT_EQ(c.sap, 28u);
    EXPECT_EQ(c.handle, test_handle);
    EXPECT_EQ(c.timeout, timeout);
}

void expect_registration_async_call(const mts_standin::call& c, std::uint32_t opcode, std::uint32_t kind,
                                    const bytes& record) {
    const std::optional<std::string> empty_string{""};
    EXPECT_EQ(c.opcode, opcode);
    EXPECT_EQ(c.op_kind, kind);
    EXPECT_TRUE(same_bytes(c.payload, record));
    EXPECT_EQ(c.length, record.size());
    EXPECT_EQ(c.str1, empty_string);
    EXPECT_EQ(c.str2, empty_string);
    ASSERT_TRUE(c.dest.has_value());
    EXPECT_EQ(c.dest->node, 0xFE000000u);
    EXPECT_EQ(c.dest->sap, 28u);
    EXPECT_EQ(c.handle, test_handle);
    EXPECT_NE(c.msg, nullptr);
}

}  // namespace snmpd_test
