// Captures written packet by packet in the tracer's format, for the replay
// tests: a conversation as a feature would have had it with the daemon, or
// a capture broken on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "snmpd_capture.hpp"

namespace replay_test {

namespace cap = snmpd::capture;
using snmpd::decode::transport_fn;
using bytes = std::vector<unsigned char>;

struct packet {
    cap::direction dir = cap::direction::request;
    transport_fn function = transport_fn::cmi_req_resp;
    std::uint32_t flags = 0;
    std::uint32_t opcode = 0, kind = 0, token = 0;
    std::int32_t result = 0;
    std::uint32_t length = 0;
    std::uint32_t handle = 0;
    std::uint32_t pid = 100, tid = 100;
    std::optional<std::string> str1, str2;
    bytes payload;
};

// The packet's bytes: the header, both strings, the payload.
bytes packet_bytes(const packet& p);

class capture_builder {
public:
    capture_builder();

    // A packet as it is, or raw bytes with the pcap record's lengths given.
    capture_builder& add(const packet& p);
    capture_builder& add_raw(const bytes& data, std::uint32_t captured, std::uint32_t original);

    // One call each, as the tracer writes it.
    capture_builder& req_resp(std::uint32_t opcode, std::uint32_t kind, const bytes& payload, std::int32_t result,
                              std::optional<bytes> reply = std::nullopt);
    capture_builder& send_request(std::uint32_t opcode, std::uint32_t kind, const bytes& payload,
                                  std::int32_t result, std::uint32_t token);
    capture_builder& send(std::uint32_t opcode, std::int32_t result, std::uint32_t token);
    capture_builder& recv(std::uint32_t handle, std::uint32_t token, std::int32_t result,
                          std::optional<bytes> payload);
    capture_builder& heartbeat(std::int32_t arg, std::int32_t result);

    [[nodiscard]] const bytes& file() const { return file_; }

private:
    bytes file_;
};

// A 12-byte asynchronous reply: opcode, token, status, big-endian.
bytes async_reply(std::uint32_t opcode, std::uint32_t token, std::uint32_t status);
bytes be32(std::uint32_t value);

}  // namespace replay_test
