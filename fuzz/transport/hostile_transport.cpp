#include "hostile_transport.hpp"

#include <sanitizer/allocator_interface.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "check.hpp"
#include "fuzz_input.hpp"

namespace transport_fuzz {

state st;

const char* name_of(transport_call c) {
    switch (c) {
        case transport_call::req_resp: return "cmi_req_resp";
        case transport_call::send_request: return "cmi_send_request";
        case transport_call::send: return "mts_send";
        case transport_call::recv: return "mts_recv";
        case transport_call::drop: return "mts_drop";
        case transport_call::heartbeat: return "sysmgr_heartbeat";
    }
    return "?";
}

namespace {

// What the transport writes into a record: a tag and the message's index.
struct record_view {
    std::uint32_t magic;
    std::uint32_t generation;
    std::uint32_t index;
};
constexpr std::uint32_t record_magic = 0x6d74734d;
static_assert(sizeof(record_view) <= sizeof(mts_msg));

void malloc_hook(const volatile void* ptr, std::size_t size) {
    if (!st.armed || st.in_transport != 0 || ptr == nullptr) return;
    if (st.own_count < 8) st.own[st.own_count] = {ptr, size, 0};
    ++st.own_count;
}

void free_hook(const volatile void* ptr) {
    if (!st.armed || st.in_transport != 0 || ptr == nullptr) return;
    for (auto& b : st.buffers) {
        if (b.ptr == ptr) ++b.frees;
    }
    for (int i = 0; i < st.own_count && i < 8; ++i) {
        if (st.own[i].ptr == ptr) ++st.own[i].frees;
    }
}

int strings_of(const char* a, const char* b) {
    if (a != nullptr && b != nullptr && *a == '\0' && *b == '\0') return 0;
    if (a == nullptr && b == nullptr) return 1;
    return 2;
}

// Reads every byte of a request: a length beyond the record shows under ASan.
std::vector<unsigned char> copy_request(const void* req, std::uint32_t length) {
    std::vector<unsigned char> bytes;
    if (req != nullptr && length > 0) {
        CHECK(length <= 1u << 20, "request length %u is absurd", length);
        const auto* p = static_cast<const unsigned char*>(req);
        bytes.assign(p, p + length);
    }
    return bytes;
}

}  // namespace

int fill_record(mts_msg* msg, std::uint32_t token, unsigned char* payload, std::uint32_t reported_size) {
    st.messages.push_back({token, payload, reported_size, 0});
    const record_view view{record_magic, st.generation, static_cast<std::uint32_t>(st.messages.size() - 1)};
    std::memcpy(msg->opaque, &view, sizeof view);
    return static_cast<int>(st.messages.size() - 1);
}

namespace {

// The message a record holds; -1 when it holds none filled during this call.
int record_index(const mts_msg* msg) {
    record_view view;
    std::memcpy(&view, msg->opaque, sizeof view);
    if (view.magic != record_magic || view.generation != st.generation || view.index >= st.messages.size()) {
        return -1;
    }
    return static_cast<int>(view.index);
}

// The message a getter reads: it must be filled and not yet dropped.
message& live_message(const mts_msg* msg, const char* who) {
    CHECK(msg != nullptr, "%s on a null record", who);
    const int i = record_index(msg);
    CHECK(i >= 0, "%s on a record the transport did not fill", who);
    CHECK(st.messages[idx(i)].drops == 0, "%s on a record after its drop", who);
    return st.messages[idx(i)];
}

}  // namespace

void start_transport() {
    CHECK(__sanitizer_install_malloc_and_free_hooks(malloc_hook, free_hook) != 0,
          "the allocator hooks could not be installed");
    // The hooks are only called by a sanitizer's allocator: prove they fire,
    // or every free check below would pass on nothing.
    st.armed = true;
    void* volatile probe = std::malloc(24);  // volatile: the pair may not be elided
    std::free(probe);
    st.armed = false;
    CHECK(st.own_count == 1 && st.own[0].frees == 1,
          "the allocator hooks do not fire (build with AddressSanitizer)");
    st.own_count = 0;
    st.events.reserve(64);
    st.messages.reserve(16);
    st.buffers.reserve(16);
}

// Releases what the transport handed out and the library was not to free.
void release_leftovers() {
    transport_scope scope;
    for (auto& b : st.buffers) {
        if (b.frees == 0) std::free(b.ptr);
    }
    for (auto& m : st.messages) std::free(m.payload);
    st.buffers.clear();
    st.messages.clear();
}

}  // namespace transport_fuzz

// The nine functions are the transport's C entry points, outside the
// namespace whose bookkeeping they use.
using namespace transport_fuzz;

// ---- The nine transport functions -----------------------------------------

// req_len is not const in mts_transport.h's signature.
extern "C" int32_t cmi_req_resp(uint32_t opcode, uint32_t op_kind, const void* req, void** resp,
                                uint32_t* req_len,  // NOLINT(readability-non-const-parameter)
                                const char* str1, const char* str2, uint32_t sap, mts_handle handle,
                                uint32_t timeout) {
    transport_scope scope;
    event e;
    e.call = transport_call::req_resp;
    e.opcode = opcode;
    e.op_kind = op_kind;
    e.req = req;
    e.length_given = req_len != nullptr;
    e.length = req_len != nullptr ? *req_len : 0;
    e.req_bytes = copy_request(req, e.length);
    e.slot_given = resp != nullptr;
    e.slot_was_null = resp != nullptr && *resp == nullptr;
    e.strings = strings_of(str1, str2);
    e.sap = sap;
    e.handle = handle;
    e.timeout = timeout;
    e.result = take_i32();
    // A response buffer may come back with any result, 0x40490002 included:
    // the transport is hostile.
    if (resp != nullptr && in->u8() % 4 != 0) {
        const std::size_t size = take_buffer_size();
        void* p = take_heap_bytes(size);
        if (p != nullptr) {
            const auto* bytes = static_cast<const unsigned char*>(p);
            st.buffers.push_back({p, size, 0, {bytes, bytes + size}});
            e.buffer = static_cast<int>(st.buffers.size() - 1);
            *resp = p;
        }
    }
    st.events.push_back(std::move(e));
    return st.events.back().result;
}

extern "C" int32_t cmi_send_request(uint32_t opcode, uint32_t op_kind, const void* req, uint32_t req_len,
                                    const char* str1, const char* str2, const mts_addr* dest, mts_handle handle,
                                    mts_msg* msg) {
    transport_scope scope;
    event e;
    e.call = transport_call::send_request;
    e.opcode = opcode;
    e.op_kind = op_kind;
    e.req = req;
    e.length = req_len;
    e.req_bytes = copy_request(req, req_len);
    e.strings = strings_of(str1, str2);
    e.dest_given = dest != nullptr;
    if (dest != nullptr) e.dest = *dest;
    e.handle = handle;
    e.msg = msg;
    e.result = take_i32();
    // The record is filled whatever the result, so that a drop on a path
    // where the rules forbid one is seen as such.
    CHECK(msg != nullptr, "cmi_send_request without a message record");
    e.filled = fill_record(msg, take_token(), nullptr, 0);
    st.events.push_back(std::move(e));
    return st.events.back().result;
}

extern "C" int32_t mts_send(mts_handle handle, const mts_addr* dest, uint32_t opcode, const void* payload,
                            uint32_t payload_len, mts_msg* msg, uint32_t arg7, uint32_t arg8) {
    transport_scope scope;
    event e;
    e.call = transport_call::send;
    e.handle = handle;
    e.dest_given = dest != nullptr;
    if (dest != nullptr) e.dest = *dest;
    e.opcode = opcode;
    e.req = payload;
    e.length = payload_len;
    e.msg = msg;
    e.arg7 = arg7;
    e.arg8 = arg8;
    e.result = take_i32();
    CHECK(msg != nullptr, "mts_send without a message record");
    e.filled = fill_record(msg, take_token(), nullptr, 0);
    st.events.push_back(std::move(e));
    return st.events.back().result;
}

extern "C" uint32_t mts_rr_token_get(const mts_msg* msg) {
    transport_scope scope;
    return live_message(msg, "mts_rr_token_get").token;
}

// opts is not const in mts_transport.h's signature.
// cppcheck-suppress constParameter
extern "C" int32_t mts_recv(mts_handle handle, mts_msg* msg, mts_recv_opts* opts) {
    transport_scope scope;
    event e;
    e.call = transport_call::recv;
    e.handle = handle;
    e.msg = msg;
    e.opts_given = opts != nullptr;
    if (opts != nullptr) e.opts = *opts;
    e.result = take_i32();
    CHECK(msg != nullptr, "mts_recv without a message record");
    // The payload: none (with any reported size), or exactly the reported
    // size, chosen around the running query's limit.
    const std::uint8_t sel = in->u8();
    unsigned char* payload = nullptr;
    std::uint32_t reported = 0;
    const std::uint32_t limit = st.limit_hint;
    const std::uint32_t near[] = {limit, limit - 1, limit + 1, 0, 7, 8, 11, 12, 15, 16, 17};
    if (sel % 8 == 0) {
        reported = (sel & 0x80) != 0 ? in->u32() : near[(sel >> 3) % 11];
    } else {
        const std::uint8_t pick = in->u8();
        reported = pick % 16 < 11 ? near[pick % 16] : in->u16() % 4096u;
        if (reported > (1u << 16)) reported = limit;  // limit - 1 wrapped
        payload = take_heap_bytes(reported);
    }
    e.filled = fill_record(msg, take_token(), payload, reported);
    st.events.push_back(std::move(e));
    return st.events.back().result;
}

extern "C" void* mts_payload_get(const mts_msg* msg) {
    transport_scope scope;
    return live_message(msg, "mts_payload_get").payload;
}

extern "C" uint32_t mts_payload_size(const mts_msg* msg) {
    transport_scope scope;
    return live_message(msg, "mts_payload_size").reported_size;
}

extern "C" void mts_drop(mts_handle handle, mts_msg* msg) {
    transport_scope scope;
    event e;
    e.call = transport_call::drop;
    e.handle = handle;
    e.msg = msg;
    CHECK(msg != nullptr, "mts_drop of a null record");
    e.dropped = record_index(msg);
    CHECK(e.dropped >= 0, "mts_drop of a record the transport did not fill in this call");
    ++st.messages[idx(e.dropped)].drops;
    CHECK(st.messages[idx(e.dropped)].drops == 1, "message record dropped twice");
    st.events.push_back(std::move(e));
}

extern "C" int32_t sysmgr_heartbeat(int32_t arg) {
    transport_scope scope;
    event e;
    e.call = transport_call::heartbeat;
    e.hb_arg = arg;
    e.result = in->u8() % 4 == 0 ? take_i32() : 0;
    st.events.push_back(std::move(e));
    return st.events.back().result;
}
