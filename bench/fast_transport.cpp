// A transport that answers at once, for timing the library. It lives in a
// translation unit of its own, and takes every request through a compiler
// barrier, so that no record's filling can be optimised away on either side
// of a comparison.
#include "fast_transport.hpp"

#include <cstdlib>
#include <cstring>

namespace bench {

fast_answers answers;
unsigned long transport_allocations = 0;

}  // namespace bench

namespace {

unsigned char query_payload[64];

void escape(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

// The record: a token, and whether it holds a reply payload.
struct record {
    std::uint32_t token;
    std::uint32_t reply;
};

}  // namespace

using bench::answers;

extern "C" int32_t cmi_req_resp(uint32_t /*opcode*/, uint32_t /*op_kind*/, const void* req, void** resp,
                                uint32_t* req_len, const char* /*str1*/, const char* /*str2*/, uint32_t /*sap*/,
                                mts_handle /*handle*/, uint32_t /*timeout*/) {
    escape(req);
    escape(req_len);
    if (resp != nullptr && answers.reply_size != 0) {
        ++bench::transport_allocations;
        auto* reply = static_cast<unsigned char*>(std::malloc(answers.reply_size));
        std::memset(reply, 0, 4);
        *resp = reply;
    }
    return answers.result;
}

extern "C" int32_t cmi_send_request(uint32_t /*opcode*/, uint32_t /*op_kind*/, const void* req,
                                    uint32_t /*req_len*/, const char* /*str1*/, const char* /*str2*/,
                                    const mts_addr* /*dest*/, mts_handle /*handle*/, mts_msg* msg) {
    escape(req);
    const record r{7, 0};
    std::memcpy(msg, &r, sizeof r);
    return answers.result;
}

extern "C" int32_t mts_send(mts_handle /*handle*/, const mts_addr* /*dest*/, uint32_t /*opcode*/,
                            const void* /*payload*/, uint32_t /*payload_len*/, mts_msg* msg, uint32_t /*arg7*/,
                            uint32_t /*arg8*/) {
    const record r{7, 0};
    std::memcpy(msg, &r, sizeof r);
    return 0;
}

extern "C" uint32_t mts_rr_token_get(const mts_msg* msg) {
    record r;
    std::memcpy(&r, msg, sizeof r);
    return r.token;
}

extern "C" int32_t mts_recv(mts_handle /*handle*/, mts_msg* msg, mts_recv_opts* opts) {
    escape(opts);
    const record r{opts->word[3], 1};
    std::memcpy(msg, &r, sizeof r);
    return 0;
}

extern "C" void* mts_payload_get(const mts_msg* msg) {
    record r;
    std::memcpy(&r, msg, sizeof r);
    return r.reply != 0 || answers.parse_payload ? query_payload : nullptr;
}

extern "C" uint32_t mts_payload_size(const mts_msg* /*msg*/) { return answers.payload_size; }

extern "C" void mts_drop(mts_handle /*handle*/, mts_msg* msg) { escape(msg); }

extern "C" int32_t sysmgr_heartbeat(int32_t /*arg*/) { return 0; }
