// Reading the daemon's status out of the reply to an asynchronous request.
// The caller received the reply and still owns it; nothing here drops it.
#include "byte_order.hpp"
#include "exchange.hpp"
#include "mts_transport.h"
#include "records.hpp"
#include "snmpd_client.h"

namespace snmpd::frame {
namespace {

// The status word into *word, or SNMP_STATUS_NO_PAYLOAD with *word untouched
// when the reply has no payload or one too short to hold the word: such a
// reply is answered as one without payload.
SNMPD_SHARED_WHEN_SMALL inline std::int32_t read_status_word(const mts_msg* reply, std::uint32_t* word) {
    const void* payload = mts_payload_get(reply);
    if (payload == nullptr || mts_payload_size(reply) < ASYNC_REPLY_MIN_SIZE) return SNMP_STATUS_NO_PAYLOAD;
    *word = load_be32(static_cast<const unsigned char*>(payload) + ASYNC_REPLY_STATUS_OFFSET);
    return SNMP_STATUS_SUCCESS;
}

}  // namespace
}  // namespace snmpd::frame

using namespace snmpd::frame;

extern "C" int32_t snmp_register_feature_async_parse_reply(const mts_msg* reply, uint32_t* status) {
    return read_status_word(reply, status);
}

extern "C" int32_t snmp_proto_sap_map_parse_reply(const mts_msg* reply) {
    std::uint32_t word;
    if (const std::int32_t none = read_status_word(reply, &word)) return none;
    return static_cast<int32_t>(word);
}
