/*
 * Receives queued replies from the simulated daemon by token and turns them into bytes or a short
 * text that a test can compare. Each helper builds receive options that select the token, calls
 * mts_recv on the shared sim_handle and returns early if that fails. After a successful receive it
 * reads the message first and drops it last, so no record stays live.
 */
#include "sim_fixture.hpp"

#include <cstring>

namespace snmpd_test {

namespace {

mts_recv_opts select_token(std::uint32_t token) {
    mts_recv_opts opts{};
    opts.word[3] = token;
    return opts;
}

}  // namespace

std::optional<mts_standin::bytes> sim_test::receive(std::uint32_t token) {
    mts_msg msg{};
    mts_recv_opts opts = select_token(token);
    if (mts_recv(sim_handle, &msg, &opts) < 0) return std::nullopt;
    const auto* p = static_cast<const unsigned char*>(mts_payload_get(&msg));
    mts_standin::bytes out;
    // A reply without payload gives an empty vector, which a caller can tell from nullopt, a
    // failed receive. The bytes are copied out before the message is dropped.
    if (p != nullptr) out.assign(p, p + mts_payload_size(&msg));
    mts_drop(sim_handle, &msg);
    return out;
}

std::string sim_test::feature_reply(std::uint32_t token) {
    mts_msg msg{};
    mts_recv_opts opts = select_token(token);
    const std::int32_t r = mts_recv(sim_handle, &msg, &opts);
    if (r < 0) return "recv:" + std::to_string(r);
    // The marker makes it visible in the returned text if the parser reports success without
    // writing a status.
    std::uint32_t status = 0xDEADBEEF;
    const std::int32_t parsed = snmp_register_feature_async_parse_reply(&msg, &status);
    mts_drop(sim_handle, &msg);
    if (parsed != 0) return "parser:" + std::to_string(parsed);
    const char* name = mts_sim::status_name(static_cast<std::int32_t>(status));
    return name != nullptr ? name : std::to_string(status);
}

std::string sim_test::sap_map_reply(std::uint32_t token) {
    mts_msg msg{};
    mts_recv_opts opts = select_token(token);
    const std::int32_t r = mts_recv(sim_handle, &msg, &opts);
    if (r < 0) return "recv:" + std::to_string(r);
    // This parser returns the status itself, with no separate result, so there is no "parser:"
    // form here.
    const std::int32_t status = snmp_proto_sap_map_parse_reply(&msg);
    mts_drop(sim_handle, &msg);
    const char* name = mts_sim::status_name(status);
    return name != nullptr ? name : std::to_string(status);
}

}  // namespace snmpd_test
