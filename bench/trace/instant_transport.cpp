// A transport that answers at once, in a shared library of its own, so that
// a preloaded tracer sits between it and the client library (a program's
// own definitions would come before any preloaded one). Replies: an
// 848-byte buffer for the trap status query and 1032 bytes for the system
// information read; 16 bytes for every received message.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mts_transport.h"

namespace {

unsigned char received[16];

void escape(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

struct message_fill {
    std::uint32_t token;
    std::uint32_t reply;
};

}  // namespace

extern "C" int32_t cmi_req_resp(uint32_t opcode, uint32_t /*op_kind*/, const void* req, void** resp,
                                uint32_t* req_len, const char* /*str1*/, const char* /*str2*/, uint32_t /*sap*/,
                                mts_handle /*handle*/, uint32_t /*timeout*/) {
    escape(req);
    escape(req_len);
    if (resp != nullptr) {
        const std::size_t size = opcode == 1812 ? 1032 : opcode == 4858 ? 848 : 0;
        if (size != 0) *resp = std::calloc(1, size);
    }
    return 0;
}

extern "C" int32_t cmi_send_request(uint32_t /*opcode*/, uint32_t /*op_kind*/, const void* req,
                                    uint32_t /*req_len*/, const char* /*str1*/, const char* /*str2*/,
                                    const mts_addr* /*dest*/, mts_handle /*handle*/, mts_msg* msg) {
    escape(req);
    const message_fill r{7, 0};
    std::memcpy(msg, &r, sizeof r);
    return 0;
}

extern "C" int32_t mts_send(mts_handle /*handle*/, const mts_addr* /*dest*/, uint32_t /*opcode*/,
                            const void* /*payload*/, uint32_t /*payload_len*/, mts_msg* msg, uint32_t /*arg7*/,
                            uint32_t /*arg8*/) {
    const message_fill r{7, 0};
    std::memcpy(msg, &r, sizeof r);
    return 0;
}

extern "C" uint32_t mts_rr_token_get(const mts_msg* msg) {
    message_fill r;
    std::memcpy(&r, msg, sizeof r);
    return r.token;
}

extern "C" int32_t mts_recv(mts_handle /*handle*/, mts_msg* msg, mts_recv_opts* opts) {
    const message_fill r{opts != nullptr ? opts->word[3] : 0, 1};
    std::memcpy(msg, &r, sizeof r);
    return 0;
}

extern "C" void* mts_payload_get(const mts_msg* /*msg*/) { return received; }
extern "C" uint32_t mts_payload_size(const mts_msg* /*msg*/) { return sizeof received; }
extern "C" void mts_drop(mts_handle /*handle*/, mts_msg* msg) { escape(msg); }
extern "C" int32_t sysmgr_heartbeat(int32_t /*arg*/) { return 0; }
