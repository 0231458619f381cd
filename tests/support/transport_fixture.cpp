#include "transport_fixture.hpp"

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

}  // namespace snmpd_test
