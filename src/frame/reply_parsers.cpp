// Reading the daemon's status out of the reply to an asynchronous request.
// The caller received the reply and still owns it; nothing here drops it.
#include "byte_order.hpp"
#include "mts_transport.h"
#include "records.hpp"
#include "snmpd_client.h"

namespace snmpd::frame {
namespace {

// The status word's address, or null when the reply has no payload or one
// too short to hold the word: such a reply is answered as one without payload.
const unsigned char* reply_status_word(const mts_msg* reply) {
    const void* payload = mts_payload_get(reply);
    if (payload == nullptr || mts_payload_size(reply) < ASYNC_REPLY_MIN_SIZE) return nullptr;
    return static_cast<const unsigned char*>(payload) + ASYNC_REPLY_STATUS_OFFSET;
}

}  // namespace
}  // namespace snmpd::frame

using namespace snmpd::frame;

extern "C" int32_t snmp_register_feature_async_parse_reply(const mts_msg* reply, uint32_t* status) {
    const unsigned char* word = reply_status_word(reply);
    if (word == nullptr) return SNMP_STATUS_NO_PAYLOAD;
    *status = load_be32(word);
    return SNMP_STATUS_SUCCESS;
}

extern "C" int32_t snmp_proto_sap_map_parse_reply(const mts_msg* reply) {
    const unsigned char* word = reply_status_word(reply);
    if (word == nullptr) return SNMP_STATUS_NO_PAYLOAD;
    return static_cast<int32_t>(load_be32(word));
}
