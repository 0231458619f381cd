// Per thread, the calls recorded after the forwarded call returned, and
// which direct query a received reply answers: the direct query sends
// (mts_send), reads the token, receives with that token in word 3 of its
// options, then reads the payload's size and address; an asynchronous
// reply is received by the caller's own means. The payload is decoded
// once both its address and its size are known.
#include "query_tracking.hpp"

#include <malloc.h>

#include "byte_order.hpp"
#include "snmpd_capture.hpp"
#include "tracer.hpp"

namespace snmpd::trace {

using decode::transport_fn;
using namespace snmpd::capture;

namespace {


// Turns each finished transport call into one event and emits it, while a per-thread record
// carries facts from one call to the next. A send leaves its message address and opcode; a token
// read on that same message pairs the token with the opcode; a receive whose options carry that
// token takes the opcode over. The payload reads on the received message then attach the reply,
// with that opcode, to a single event. The link holds only when these calls are recorded in that
// order on one thread; a receive that matches no token gets opcode 0.
event start_event(transport_fn fn, const clock_reading& t, std::uint32_t elapsed) {
    event e{};
    e.fn = fn;
    e.ts_us = t.mono_us;
    e.wall_us = t.wall_us;
    e.elapsed_us = elapsed;
    return e;
}

// Starts zeroed in each thread and needs no lock. Message pointers are kept only to be compared by
// address, so they may outlive what they point to.
struct thread_calls {
    const void* sent_msg;
    std::uint32_t sent_opcode;
    std::uint32_t token;
    std::uint32_t token_opcode;
    const void* recv_msg;
    std::uint32_t recv_opcode;
    std::uint32_t recv_token;
    // Tells a receive without options from one whose token word is 0; recv_token is 0 in both
    // cases.
    bool recv_token_known;
    const void* read_msg;
    const void* read_payload;
    std::uint32_t read_size;
    // decoded stays set until forget_read, so repeated reads of one message do not attach its
    // reply twice.
    bool have_payload, have_size, decoded;
};
// With initial-exec the variable sits at a fixed offset from the thread pointer, so reaching it
// never calls the dynamic linker's TLS lookup, which may allocate.
__thread thread_calls calls __attribute__((tls_model("initial-exec")));

// Clears address, size and flags together, so that an address read from one filling of a message
// is never paired with the size of another.
void forget_read(const void* msg) {
    calls.read_msg = msg;
    calls.read_payload = nullptr;
    calls.read_size = 0;
    calls.have_payload = calls.have_size = calls.decoded = false;
}

}  // namespace


__attribute__((noinline)) void record_req_resp(std::uint32_t opcode, std::uint32_t op_kind, const void* req,
                                               void** resp, const std::uint32_t* req_len, const char* str1,
                                               const char* str2, std::uint32_t sap, mts_handle handle,
                                               std::uint32_t timeout, std::uint32_t length,
                                               const clock_reading& t, std::uint32_t elapsed,
                                               std::int32_t result) {
    event e = start_event(transport_fn::cmi_req_resp, t, elapsed);
    e.flags = HAS_OPCODE | HAS_KIND | HAS_RESULT | HAS_TIMEOUT | HAS_DEST | HAS_HANDLE |
              (req_len != nullptr ? HAS_LENGTH : LENGTH_NULL) | (resp != nullptr ? SLOT_GIVEN : 0u);
    e.opcode = opcode;
    e.kind = op_kind;
    e.length = length;
    e.result = result;
    e.has_strings = true;
    e.str1 = str1;
    e.str2 = str2;
    e.sap = sap;
    e.handle = handle;
    e.timeout = timeout;
    e.payload = req;
    // A null request gets length 0 whatever the length word said, so the event never pairs a null
    // pointer with a byte count; e.length still shows the caller's value.
    e.payload_length = req != nullptr ? length : 0;
    if (resp != nullptr && *resp != nullptr) {
        // The transport gives no length: the buffer is heap memory that
        // the caller frees, so its usable size bounds what may be read.
        e.flags |= REPLY_BUFFER;
        e.has_reply = true;
        e.reply = *resp;
        // The usable size can exceed what was requested: with 64-bit glibc, a 20-byte allocation
        // reports 24. The last bytes are then not part of the reply.
        e.reply_length = malloc_usable_size(*resp);
        e.reply_opcode = opcode;
        e.reply_kind = op_kind;
    }
    emit(e);
}

__attribute__((noinline)) void record_send_request(std::uint32_t opcode, std::uint32_t op_kind, const void* req,
                                                   std::uint32_t req_len, const char* str1, const char* str2,
                                                   const mts_addr* dest, mts_handle handle, const mts_msg* msg,
                                                   const clock_reading& t, std::uint32_t elapsed,
                                                   std::int32_t result) {
    calls.sent_msg = msg;
    calls.sent_opcode = 0;  // its reply is an asynchronous one
    event e = start_event(transport_fn::cmi_send_request, t, elapsed);
    e.flags = HAS_OPCODE | HAS_KIND | HAS_RESULT | HAS_LENGTH | HAS_HANDLE | (dest != nullptr ? HAS_DEST : 0u);
    e.opcode = opcode;
    e.kind = op_kind;
    e.length = req_len;
    e.result = result;
    e.has_strings = true;
    e.str1 = str1;
    e.str2 = str2;
    // Same condition as HAS_DEST above: node and sap mean something only when that flag is set.
    if (dest != nullptr) {
        e.node = dest->node;
        e.sap = dest->sap;
    }
    e.handle = handle;
    e.payload = req;
    e.payload_length = req != nullptr ? req_len : 0;
    emit(e);
}

__attribute__((noinline)) void record_send(mts_handle handle, const mts_addr* dest, std::uint32_t opcode,
                                           const void* payload, std::uint32_t payload_len, const mts_msg* msg,
                                           std::uint32_t arg7, std::uint32_t arg8, const clock_reading& t,
                                           std::uint32_t elapsed, std::int32_t result) {
    // Stored even when the send failed, as result is not looked at here. The next send on this
    // thread replaces it, so only the latest message can be tied to a token.
    calls.sent_msg = msg;
    calls.sent_opcode = opcode;
    event e = start_event(transport_fn::mts_send, t, elapsed);
    e.flags = HAS_OPCODE | HAS_RESULT | HAS_LENGTH | HAS_HANDLE | (dest != nullptr ? HAS_DEST : 0u);
    e.opcode = opcode;
    e.length = payload_len;
    e.result = result;
    if (dest != nullptr) {
        e.node = dest->node;
        e.sap = dest->sap;
    }
    e.handle = handle;
    e.payload = payload;
    e.payload_length = payload != nullptr ? payload_len : 0;
    e.arg7 = arg7;
    e.arg8 = arg8;
    emit(e);
}

__attribute__((noinline)) void record_token_get(const mts_msg* msg, const clock_reading& t, std::uint32_t elapsed,
                                                std::uint32_t token) {
    event e = start_event(transport_fn::mts_rr_token_get, t, elapsed);
    e.flags = HAS_RESULT | HAS_TOKEN;
    // The token is the call's return value, so it fills both fields; one above 0x7FFFFFFF shows as
    // a negative result.
    e.result = static_cast<std::int32_t>(token);
    e.token = token;
    // sent_msg is null before the first send and after a drop, so without the null test a null msg
    // would count as the sent one.
    if (msg == calls.sent_msg && msg != nullptr) {
        calls.token = token;
        calls.token_opcode = calls.sent_opcode;
        e.token_of_sent = true;
        if (calls.sent_opcode != 0) {
            e.flags |= HAS_OPCODE;
            e.opcode = calls.sent_opcode;
        }
    }
    emit(e);
}

__attribute__((noinline)) void record_recv(mts_handle handle, const mts_msg* msg, const mts_recv_opts* opts,
                                           const clock_reading& t, std::uint32_t elapsed, std::int32_t result) {
    calls.recv_msg = msg;
    calls.recv_token_known = opts != nullptr;
    calls.recv_token = opts != nullptr ? opts->word[3] : 0;
    // Token 0 never matches, because calls.token is also 0 before any token was read. Example:
    // after a send with opcode 5 whose token is 7, a receive with word 3 equal to 7 gets opcode 5,
    // and one with 9 gets 0.
    calls.recv_opcode =
        opts != nullptr && opts->word[3] != 0 && opts->word[3] == calls.token ? calls.token_opcode : 0;
    // Needed even when the same message is reused: its address is unchanged, so
    // record_payload_read alone would not notice the new content.
    forget_read(msg);
    event e = start_event(transport_fn::mts_recv, t, elapsed);
    e.flags = HAS_RESULT | HAS_HANDLE;
    e.reply_opcode = calls.recv_opcode;
    e.result = result;
    e.handle = handle;
    // Declared outside the if because e.payload points into it until emit returns.
    unsigned char words[sizeof(mts_recv_opts)];
    if (opts != nullptr) {
        e.flags |= OPTS | HAS_TOKEN;
        e.token = opts->word[3];
        static_assert(sizeof words == sizeof opts->word);
        // Stored big-endian whatever the host's order; word 3, the token, lands in bytes 12 to 15.
        for (std::size_t i = 0; i < sizeof opts->word / sizeof opts->word[0]; ++i)
            frame::store_be32(words + 4 * i, opts->word[i]);
        e.payload = words;
        e.payload_length = sizeof words;
    }
    emit(e);
}

// mts_payload_get and mts_payload_size: the reply goes with whichever of
// the two completes the pair (or with a payload_get that found none).
__attribute__((noinline)) void record_payload_read(transport_fn fn, const mts_msg* msg, const void* payload,
                                                   std::uint32_t size, const clock_reading& t,
                                                   std::uint32_t elapsed) {
    if (calls.read_msg != msg) forget_read(msg);
    event e = start_event(fn, t, elapsed);
    if (fn == transport_fn::mts_payload_get) {
        calls.have_payload = true;
        calls.read_payload = payload;
    } else {
        calls.have_size = true;
        calls.read_size = size;
        e.flags = HAS_LENGTH;
        e.length = size;
    }
    // A null address settles the matter without a size: the reply is reported at once, with length
    // 0.
    const bool none = calls.have_payload && calls.read_payload == nullptr;
    // Either order works. If the size 40 is read first, that event has no reply; the address read
    // next completes the pair and carries 40 bytes; a third read adds nothing.
    if (!calls.decoded && (none || (calls.have_payload && calls.have_size))) {
        calls.decoded = true;
        e.has_reply = true;
        e.reply = calls.read_payload;
        e.reply_length = none ? 0 : calls.read_size;
        // Reading a message other than the last one received gives opcode 0, so it does not borrow
        // that receive's opcode.
        e.reply_opcode = msg == calls.recv_msg ? calls.recv_opcode : 0;
        if (msg == calls.recv_msg && calls.recv_token_known) {
            e.flags |= HAS_TOKEN;
            e.token = calls.recv_token;
        }
    }
    emit(e);
}

__attribute__((noinline)) void record_drop(mts_handle handle, const mts_msg* msg, const clock_reading& t,
                                           std::uint32_t elapsed) {
    // The record may be filled again: forget what it held.
    if (calls.read_msg == msg) forget_read(nullptr);
    if (calls.recv_msg == msg) calls.recv_msg = nullptr;
    // The token and its opcode are kept, so a receive can still be matched after the sent message
    // is dropped.
    if (calls.sent_msg == msg) calls.sent_msg = nullptr;
    event e = start_event(transport_fn::mts_drop, t, elapsed);
    e.flags = HAS_HANDLE;
    e.handle = handle;
    emit(e);
}

__attribute__((noinline)) void record_heartbeat(std::int32_t arg, const clock_reading& t, std::uint32_t elapsed,
                                                std::int32_t result) {
    event e = start_event(transport_fn::sysmgr_heartbeat, t, elapsed);
    e.flags = HAS_RESULT;
    e.result = result;
    e.arg = arg;
    // Must stay in scope until emit, since the event holds only its address.
    unsigned char word[4];
    frame::store_be32(word, static_cast<std::uint32_t>(arg));
    e.payload = word;
    e.payload_length = sizeof word;
    emit(e);
}

}  // namespace snmpd::trace
