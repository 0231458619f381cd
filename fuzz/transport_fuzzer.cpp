// Coverage-guided fuzzing of every exported function against a hostile
// transport.
//
// This program defines the nine transport functions itself; they interpose
// on the symbols that libsnmpd_client.so leaves undefined. Everything they
// answer comes from the fuzz input: each call's result, reply buffers of any
// size and content (or none), tokens (0 included), reply payloads and their
// sizes, heart-beat results. One input is a series of operations; each
// operation picks a function, its arguments (string lengths around every
// field bound, null pointers where the function tests them, sap_id,
// info_type, lock, size) and runs it once.
//
// After each call an independent model of the function replays the calls
// that reached the transport and checks, besides the absence of a crash
// (AddressSanitizer, UndefinedBehaviorSanitizer):
//   - the order and arguments of every exchange, heart-beat and drop;
//   - the request record's bytes, as the transport saw them at call time;
//   - the returned status, exactly;
//   - every reply buffer handed back is freed exactly once during the call,
//     except after 0x40490002 in the trap status query, where it must not be
//     touched; the library's own allocations (the role notice's record,
//     nothing else) are counted and must be freed too;
//   - every message record the transport filled is dropped exactly on the
//     paths the rules give, once, in order; no record is read after its drop;
//   - the caller's records hold what they must, and are untouched on the
//     paths that promise it;
//   - standard output holds exactly the lines the path prints.
//
// Frees are observed through the sanitizer allocator's free hook
// (__sanitizer_install_malloc_and_free_hooks): every free() in the process
// passes through it while a call runs, so a buffer the library never freed
// shows as a count of 0 right after the call, not only at exit, and a second
// free as a count of 2 (ASan stops on it first).
#include <malloc.h>
#include <sanitizer/allocator_interface.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mts_transport.h"
#include "snmpd_client.h"

namespace {

// ---- Failure reporting ---------------------------------------------------

[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char* fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    std::fputs("INVARIANT VIOLATED: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    std::abort();
}

#define CHECK(cond, ...)                  \
    do {                                  \
        if (!(cond)) fail(__VA_ARGS__);   \
    } while (0)

std::size_t idx(int i) { return static_cast<std::size_t>(i); }

// ---- Reading the fuzz input ----------------------------------------------

// Reads from the front; an exhausted input reads as zeros, so every input,
// however short, is a complete script.
class input {
public:
    input(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
    bool empty() const { return n_ == 0; }
    std::uint8_t u8() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() << 8 | u8()); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) << 16 | u16(); }

private:
    const std::uint8_t* p_;
    std::size_t n_;
};

input* in = nullptr;  // the input of the running operation

constexpr std::int32_t interesting_i32[] = {
    0, -1, -2, INT32_MIN, 1, 2, 3, 5, INT32_MAX, 0x40490001, 0x40490002, 0x40490009, 0x0049'0001,
};
constexpr std::size_t string_lengths[] = {0, 1, 7, 8, 31, 32, 33, 63, 64, 80, 81, 254, 255, 256, 300};

std::int32_t take_i32() {
    const std::uint8_t sel = in->u8();
    constexpr std::size_t n = sizeof interesting_i32 / sizeof *interesting_i32;
    if (sel % 16 < n) return interesting_i32[sel % 16];
    return static_cast<std::int32_t>(in->u32());
}

std::uint32_t take_u32() { return static_cast<std::uint32_t>(take_i32()); }

// A string argument; nullable ones are null for about one selector in eight.
struct string_arg {
    bool null = false;
    std::string text;
    const char* get() const { return null ? nullptr : text.c_str(); }
};

string_arg take_string(bool nullable) {
    string_arg s;
    const std::uint8_t sel = in->u8();
    if (nullable && sel >= 0xE0) {
        s.null = true;
        return s;
    }
    constexpr std::size_t n = sizeof string_lengths / sizeof *string_lengths;
    const std::size_t len = sel % 16 < n ? string_lengths[sel % 16] : in->u16() % 1100;
    const std::uint8_t fill = in->u8();
    s.text.resize(len);
    for (std::size_t i = 0; i < len; ++i) {
        // Fill 0 gives letters, so that cuts show; any other fill byte,
        // repeated, may be any non-zero character.
        s.text[i] = static_cast<char>(fill == 0 ? 'A' + i % 26 : fill);
    }
    return s;
}

// ---- The transport's bookkeeping ------------------------------------------

enum class kind : std::uint8_t { req_resp, send_request, send, recv, drop, heartbeat };

const char* kind_name(kind k) {
    switch (k) {
        case kind::req_resp: return "cmi_req_resp";
        case kind::send_request: return "cmi_send_request";
        case kind::send: return "mts_send";
        case kind::recv: return "mts_recv";
        case kind::drop: return "mts_drop";
        case kind::heartbeat: return "sysmgr_heartbeat";
    }
    return "?";
}

// A message the transport filled into a record.
struct message {
    std::uint32_t token = 0;
    unsigned char* payload = nullptr;  // malloc'd exactly, or null
    std::uint32_t reported_size = 0;
    int drops = 0;
};

// What the transport writes into a record: a tag and the message's index.
struct record_view {
    std::uint32_t magic;
    std::uint32_t generation;
    std::uint32_t index;
};
constexpr std::uint32_t record_magic = 0x6d74734d;
static_assert(sizeof(record_view) <= sizeof(mts_msg));

// One strict event: an exchange, a heart-beat or a drop.
struct event {
    kind k{};
    mts_handle handle = 0;
    // exchanges
    std::uint32_t opcode = 0, op_kind = 0;
    const void* req = nullptr;
    std::vector<unsigned char> req_bytes;  // copied at call time
    std::uint32_t length = 0;
    bool length_given = false;
    bool slot_given = false, slot_was_null = false;
    int strings = 0;  // 0: both "", 1: both null, 2: anything else
    std::uint32_t sap = 0, timeout = 0;
    bool dest_given = false;
    mts_addr dest{};
    const mts_msg* msg = nullptr;
    std::uint32_t arg7 = 0, arg8 = 0;
    mts_recv_opts opts{};
    bool opts_given = false;
    std::int32_t hb_arg = 0;
    // answers
    std::int32_t result = 0;
    int buffer = -1;   // index into buffers, or -1
    int filled = -1;   // index into messages, or -1
    // drops
    int dropped = -1;  // message index the drop found in the record, or -1
};

// A reply buffer handed back through a response slot.
struct buffer {
    void* ptr = nullptr;
    std::size_t size = 0;
    int frees = 0;
    std::vector<unsigned char> content;  // the model reads this: the library frees ptr
};

// A heap block the library itself allocated during the call.
struct own_allocation {
    const volatile void* ptr = nullptr;
    std::size_t size = 0;
    int frees = 0;
};

struct state {
    std::uint32_t generation = 0;
    std::vector<event> events;
    std::vector<message> messages;
    std::vector<buffer> buffers;
    own_allocation own[8];
    int own_count = 0;
    bool armed = false;         // a library call is running
    int in_transport = 0;       // inside one of the nine functions (or the harness)
    std::uint32_t limit_hint = 16;  // the payload limit of the running query
} st;

struct transport_scope {
    transport_scope() { ++st.in_transport; }
    ~transport_scope() { --st.in_transport; }
};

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

int fill_record(mts_msg* msg, std::uint32_t token, unsigned char* payload, std::uint32_t reported_size) {
    st.messages.push_back({token, payload, reported_size, 0});
    const record_view view{record_magic, st.generation, static_cast<std::uint32_t>(st.messages.size() - 1)};
    std::memcpy(msg->opaque, &view, sizeof view);
    return static_cast<int>(st.messages.size() - 1);
}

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

std::uint32_t take_token() {
    switch (in->u8() % 4) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 0xFFFFFFFFu;
        default: return in->u32();
    }
}

// A heap block of exactly `size` bytes with fuzzed content, or null.
unsigned char* take_heap_bytes(std::size_t size) {
    auto* p = static_cast<unsigned char*>(std::malloc(size));
    if (p == nullptr) return nullptr;
    const std::uint8_t fill = in->u8();
    std::memset(p, fill, size);
    // The words the library reads: the first (info_type), offset 8 (async
    // status), offsets 0..15 (counter values) and 844 (trap status).
    for (std::size_t i = 0; i < size && i < 16; ++i) p[i] = in->u8();
    if (size >= 848) {
        for (std::size_t i = 844; i < 848; ++i) p[i] = in->u8();
    }
    return p;
}

std::size_t take_buffer_size() {
    constexpr std::size_t sizes[] = {848, 1032, 4, 12, 844, 847, 849, 1031, 1033, 4832, 0, 1, 16, 100};
    const std::uint8_t sel = in->u8();
    if (sel % 16 < sizeof sizes / sizeof *sizes) return sizes[sel % 16];
    return in->u16() % 6000;
}

}  // namespace

// ---- The nine transport functions -----------------------------------------

extern "C" int32_t cmi_req_resp(uint32_t opcode, uint32_t op_kind, const void* req, void** resp,
                                uint32_t* req_len, const char* str1, const char* str2, uint32_t sap,
                                mts_handle handle, uint32_t timeout) {
    transport_scope scope;
    event e;
    e.k = kind::req_resp;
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
                                    const char* str1, const char* str2, const mts_addr* dest,
                                    mts_handle handle, mts_msg* msg) {
    transport_scope scope;
    event e;
    e.k = kind::send_request;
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
    e.k = kind::send;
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

extern "C" int32_t mts_recv(mts_handle handle, mts_msg* msg, mts_recv_opts* opts) {
    transport_scope scope;
    event e;
    e.k = kind::recv;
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
        reported = sel & 0x80 ? in->u32() : near[(sel >> 3) % 11];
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
    e.k = kind::drop;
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
    e.k = kind::heartbeat;
    e.hb_arg = arg;
    e.result = in->u8() % 4 == 0 ? take_i32() : 0;
    st.events.push_back(std::move(e));
    return st.events.back().result;
}

namespace {

// ---- Standard output -----------------------------------------------------

char out_data[16384];
char out_io[4096];
FILE* out_stream = nullptr;

void begin_output() {
    std::fflush(out_stream);
    std::fseek(out_stream, 0, SEEK_SET);
}

std::string end_output() {
    std::fflush(out_stream);
    const long n = std::ftell(out_stream);
    return std::string(out_data, static_cast<std::size_t>(n > 0 ? n : 0));
}

// ---- The model -----------------------------------------------------------

std::string cut(const string_arg& s, std::size_t n) { return s.text.substr(0, std::min(n, std::strlen(s.text.c_str()))); }
std::size_t length_of(const string_arg& s) { return std::strlen(s.text.c_str()); }

void put_be32(std::vector<unsigned char>& b, std::size_t off, std::uint32_t v) {
    b[off] = static_cast<unsigned char>(v >> 24);
    b[off + 1] = static_cast<unsigned char>(v >> 16);
    b[off + 2] = static_cast<unsigned char>(v >> 8);
    b[off + 3] = static_cast<unsigned char>(v);
}
std::uint32_t get_be32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
void put_text(std::vector<unsigned char>& b, std::size_t off, const std::string& s) {
    std::memcpy(b.data() + off, s.data(), s.size());
}
std::uint32_t host_word(const void* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

struct expected_exchange {
    std::uint32_t opcode, op_kind, length;
    bool slot;
    int strings;
    std::uint32_t timeout;
};

// Replays the strict events of one call against what the model expects.
class replay {
public:
    replay(const char* fn, mts_handle handle) : fn_(fn), handle_(handle) {}

    const event& next(kind k) {
        CHECK(i_ < st.events.size(), "%s: expected %s, the call made no further transport call", fn_,
              kind_name(k));
        const event& e = st.events[i_++];
        CHECK(e.k == k, "%s: expected %s, got %s", fn_, kind_name(k), kind_name(e.k));
        if (k != kind::heartbeat) CHECK(e.handle == handle_, "%s: %s with handle %d", fn_, kind_name(k), e.handle);
        return e;
    }

    const event& exchange(const expected_exchange& x, const std::vector<unsigned char>* record) {
        const event& e = next(kind::req_resp);
        CHECK(e.opcode == x.opcode && e.op_kind == x.op_kind, "%s: opcode %u kind %u", fn_, e.opcode, e.op_kind);
        CHECK(e.length_given && e.length == x.length, "%s: request length %u", fn_, e.length);
        CHECK(e.slot_given == x.slot, "%s: response slot %s", fn_, e.slot_given ? "given" : "missing");
        CHECK(!x.slot || e.slot_was_null, "%s: response slot not null before the call", fn_);
        CHECK(e.strings == x.strings, "%s: string arguments", fn_);
        CHECK(e.sap == 28 && e.timeout == x.timeout, "%s: sap %u time-out %u", fn_, e.sap, e.timeout);
        if (record != nullptr) CHECK(e.req_bytes == *record, "%s: request record bytes differ", fn_);
        return e;
    }

    const event& send_request(std::uint32_t opcode, std::uint32_t op_kind, const std::vector<unsigned char>& record) {
        const event& e = next(kind::send_request);
        CHECK(e.opcode == opcode && e.op_kind == op_kind, "%s: opcode %u kind %u", fn_, e.opcode, e.op_kind);
        CHECK(e.length == record.size() && e.req_bytes == record, "%s: request record differs", fn_);
        CHECK(e.strings == 0, "%s: string arguments", fn_);
        CHECK(e.dest_given && e.dest.node == 0xFE000000u && e.dest.sap == 28, "%s: destination", fn_);
        return e;
    }

    void drop(const event& filler) {
        const event& d = next(kind::drop);
        CHECK(d.dropped == filler.filled && d.msg == filler.msg, "%s: dropped the wrong record", fn_);
    }

    void heartbeat(std::string& out, const std::string& name) {
        const event& hb = next(kind::heartbeat);
        CHECK(hb.hb_arg == 0, "%s: heart-beat argument %d", fn_, hb.hb_arg);
        if (hb.result != 0) out += "snmp_register_feature(): WARNING: Failed to send heart-beat for " + name + "\n";
    }

    void end() const {
        CHECK(i_ == st.events.size(), "%s: unexpected %s after the expected calls", fn_,
              kind_name(st.events[i_].k));
    }

private:
    const char* fn_;
    mts_handle handle_;
    std::size_t i_ = 0;
};

// The checks after every call: status, output, frees, the library's own
// allocations.
struct verdict {
    const char* fn;
    std::int32_t status;
    std::string output;
    std::vector<int> freed;       // buffers that must have been freed once
    int own_allocations = 0;
    std::uint32_t own_size = 0;
    const void* own_is_request = nullptr;  // filled by the role notice model
};

void check_verdict(const verdict& v, std::int32_t status, const std::string& output) {
    CHECK(status == v.status, "%s: returned 0x%08x, expected 0x%08x", v.fn, static_cast<unsigned>(status),
          static_cast<unsigned>(v.status));
    CHECK(output == v.output, "%s: printed \"%s\", expected \"%s\"", v.fn, output.c_str(), v.output.c_str());
    for (std::size_t i = 0; i < st.buffers.size(); ++i) {
        bool must = false;
        for (int f : v.freed) must = must || f == static_cast<int>(i);
        CHECK(st.buffers[i].frees == (must ? 1 : 0), "%s: reply buffer of %zu bytes freed %d times, expected %d",
              v.fn, st.buffers[i].size, st.buffers[i].frees, must ? 1 : 0);
    }
    CHECK(st.own_count == v.own_allocations, "%s: %d heap allocations of its own, expected %d", v.fn,
          st.own_count, v.own_allocations);
    for (int i = 0; i < st.own_count && i < 8; ++i) {
        CHECK(st.own[i].frees == 1, "%s: its own heap block of %zu bytes freed %d times", v.fn, st.own[i].size,
              st.own[i].frees);
        CHECK(st.own[i].size == v.own_size, "%s: allocated %zu bytes, expected %u", v.fn, st.own[i].size,
              v.own_size);
    }
}

// Runs one library call with the bookkeeping armed.
template <typename F>
std::int32_t run(F&& f, std::string& output) {
    ++st.generation;
    st.events.clear();
    st.messages.clear();
    st.buffers.clear();
    st.own_count = 0;
    begin_output();
    st.armed = true;
    const std::int32_t status = f();
    st.armed = false;
    output = end_output();
    return status;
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

std::vector<unsigned char> feature_record(const string_arg& feature, bool force) {
    std::vector<unsigned char> r(260, 0);
    put_text(r, 0, cut(feature, 254));
    if (force) put_be32(r, 256, 1);
    return r;
}

std::vector<unsigned char> sap_map_record(const string_arg& feature, const string_arg& tag, std::int32_t sap_id) {
    std::vector<unsigned char> r(848, 0);
    put_be32(r, 0, 4);
    put_text(r, 8, cut(feature, 32));
    put_text(r, 41, cut(tag, 32));
    put_be32(r, 74, static_cast<std::uint32_t>(sap_id));
    return r;
}

// ---- One operation per exported function ---------------------------------

void op_parse_reply(mts_handle, bool feature_parser) {
    const char* fn = feature_parser ? "snmp_register_feature_async_parse_reply" : "snmp_proto_sap_map_parse_reply";
    // The received reply, as the caller holds it.
    mts_msg reply;
    std::memset(&reply, 0, sizeof reply);
    std::uint32_t status_slot = in->u32();
    const std::uint32_t old_slot = status_slot;
    std::string out;
    std::int32_t expect = 3;
    std::uint32_t expect_slot = old_slot;
    const std::int32_t got = run(
        [&] {
            unsigned char* payload = nullptr;
            std::size_t size = 0;
            {
                transport_scope scope;
                const std::uint8_t sel = in->u8();
                if (sel % 4 != 0) {
                    constexpr std::size_t sizes[] = {12, 0, 4, 8, 11, 13, 16, 64};
                    size = sel & 0x80 ? in->u16() % 2048 : sizes[(sel >> 2) % 8];
                    payload = take_heap_bytes(size);
                }
                fill_record(&reply, 0, payload, static_cast<std::uint32_t>(size));
            }
            if (payload != nullptr && size >= 12) {
                const std::uint32_t word = get_be32(payload + 8);
                expect = feature_parser ? 0 : static_cast<std::int32_t>(word);
                if (feature_parser) expect_slot = word;
            }
            return feature_parser ? snmp_register_feature_async_parse_reply(&reply, &status_slot)
                                  : snmp_proto_sap_map_parse_reply(&reply);
        },
        out);
    replay(fn, 0).end();  // the parsers neither exchange nor drop
    check_verdict({fn, expect, "", {}, 0, 0, nullptr}, got, out);
    CHECK(status_slot == expect_slot, "%s: status slot 0x%08x, expected 0x%08x", fn, status_slot, expect_slot);
    release_leftovers();
}

void op_register_feature(mts_handle h) {
    const string_arg feature = take_string(true);
    std::string out;
    const std::int32_t got = run([&] { return snmp_register_feature(h, feature.get()); }, out);
    verdict v{"snmp_register_feature", 0x40490001, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    if (!feature.null) {
        const auto record = feature_record(feature, false);
        const std::string name = cut(feature, 254);
        v.status = -1;
        bool done = false;
        for (int attempt = 1; attempt <= 3 && !done; ++attempt) {
            const event& e = r.exchange({4852, 3, 260, false, 0, 20}, &record);
            r.heartbeat(v.output, name);
            if (e.result != -1) {
                v.status = e.result;
                done = true;
            }
        }
        if (!done) v.output += "ERROR:snmp_register_feature, feature " + name + " failed to register";
    }
    r.end();
    check_verdict(v, got, out);
    release_leftovers();
}

void op_register_feature_async(mts_handle h) {
    const string_arg feature = take_string(true);
    std::uint32_t token = in->u32();
    const std::uint32_t old_token = token;
    std::string out;
    const std::int32_t got = run([&] { return snmp_register_feature_async(h, feature.get(), &token); }, out);
    verdict v{"snmp_register_feature_async", 0x40490062, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    std::uint32_t expect_token = old_token;
    if (!feature.null) {
        const event& e = r.send_request(4852, 3, feature_record(feature, false));
        v.status = 0x40490009;
        if (e.result != -1) {  // any other result counts as sent
            expect_token = st.messages[idx(e.filled)].token;
            r.drop(e);
            v.status = 0;
        }
    }
    r.end();
    check_verdict(v, got, out);
    CHECK(token == expect_token, "%s: token slot 0x%08x, expected 0x%08x", v.fn, token, expect_token);
    release_leftovers();
}

// _snmp_deregister_feature and its four wrappers (which = 0..4).
void op_deregister(mts_handle h, int which) {
    static const char* const names[] = {"_snmp_deregister_feature", "snmp_deregister_feature",
                                        "snmp_deregister_feature_async", "snmp_force_deregister_feature",
                                        "snmp_force_deregister_feature_async"};
    const string_arg feature = take_string(false);  // a precondition: never null
    std::uint32_t async = 0, force = 0;
    bool token_given = true;
    switch (which) {
        case 0:
            async = in->u8() % 2 == 0 ? 0 : take_u32();
            force = in->u8() % 2 == 0 ? 0 : take_u32();
            token_given = in->u8() % 4 != 0;
            break;
        case 1: async = 0; force = 0; token_given = false; break;
        case 2: async = 1; force = 0; break;
        case 3: async = 0; force = 1; token_given = false; break;
        default: async = 1; force = 1; break;
    }
    std::uint32_t token = in->u32();
    const std::uint32_t old_token = token;
    uint32_t* slot = token_given ? &token : nullptr;
    std::string out;
    const std::int32_t got = run(
        [&] {
            switch (which) {
                case 0: return _snmp_deregister_feature(h, feature.get(), async, slot, force);
                case 1: return snmp_deregister_feature(h, feature.get());
                case 2: return snmp_deregister_feature_async(h, feature.get(), slot);
                case 3: return snmp_force_deregister_feature(h, feature.get());
                default: return snmp_force_deregister_feature_async(h, feature.get(), slot);
            }
        },
        out);
    verdict v{names[which], 0, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    const auto record = feature_record(feature, force != 0);
    std::uint32_t expect_token = old_token;
    if (async == 0) {
        const event& e = r.exchange({4852, 4, 260, false, 0, 10}, &record);
        v.status = e.result == -1 ? 0x40490009 : e.result;
    } else {
        const event& e = r.send_request(4852, 4, record);
        v.status = e.result == -1 ? 0x40490009 : e.result;
        if (e.result == 0) {  // only 0 counts as sent here
            if (token_given) expect_token = st.messages[idx(e.filled)].token;
            r.drop(e);
        }
    }
    r.end();
    check_verdict(v, got, out);
    CHECK(token == expect_token, "%s: token slot 0x%08x, expected 0x%08x", v.fn, token, expect_token);
    release_leftovers();
}

// The four protocol SAP map calls (which = 0..3).
void op_sap_map(mts_handle h, int which) {
    static const char* const names[] = {"snmp_register_proto_instance_sap_map",
                                        "snmp_deregister_proto_instance_sap_map",
                                        "snmp_register_proto_sap_map_async", "snmp_deregister_proto_sap_map_async"};
    const string_arg feature = take_string(true);
    const string_arg tag = take_string(true);
    const bool registering = which == 0 || which == 2;
    const std::int32_t sap_id = registering ? take_i32() : 0;
    std::uint32_t token = in->u32();
    const std::uint32_t old_token = token;
    std::string out;
    const std::int32_t got = run(
        [&] {
            switch (which) {
                case 0: return snmp_register_proto_instance_sap_map(h, feature.get(), tag.get(), sap_id);
                case 1: return snmp_deregister_proto_instance_sap_map(h, feature.get(), tag.get());
                case 2: return snmp_register_proto_sap_map_async(h, feature.get(), tag.get(), sap_id, &token);
                default: return snmp_deregister_proto_sap_map_async(h, feature.get(), tag.get(), &token);
            }
        },
        out);
    verdict v{names[which], 0x40490062, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    std::uint32_t expect_token = old_token;
    if (!feature.null && !tag.null && (!registering || sap_id > 0)) {
        const auto record = sap_map_record(feature, tag, registering ? sap_id : 0);
        const std::uint32_t op_kind = registering ? 3 : 4;
        if (which == 0) {
            v.status = 0x40490009;
            bool done = false;
            for (int attempt = 1; attempt <= 3 && !done; ++attempt) {
                done = r.exchange({4858, 3, 848, false, 0, 10}, &record).result != -1;
            }
            if (done) {
                v.status = 0;
            } else {
                v.output = "ERROR:snmp_register_proto_instance_sap_map, feature " + cut(feature, 32) + " with tag " +
                           cut(tag, 32) + " failed to register";
            }
        } else if (which == 1) {
            v.status = r.exchange({4858, 4, 848, false, 0, 10}, &record).result == -1 ? 0x40490009 : 0;
        } else {
            const event& e = r.send_request(4858, op_kind, record);
            v.status = 0x40490009;
            if (e.result != -1) {
                expect_token = st.messages[idx(e.filled)].token;
                r.drop(e);
                v.status = 0;
            }
        }
    }
    r.end();
    check_verdict(v, got, out);
    CHECK(token == expect_token, "%s: token slot 0x%08x, expected 0x%08x", v.fn, token, expect_token);
    release_leftovers();
}

void op_asap_mib(mts_handle h, bool load) {
    const string_arg mib = take_string(true);
    std::string out;
    const std::int32_t got =
        run([&] { return load ? snmp_load_asap_mib(h, mib.get()) : snmp_unload_asap_mib(h, mib.get()); }, out);
    verdict v{load ? "snmp_load_asap_mib" : "snmp_unload_asap_mib", 0x40490001, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    if (!mib.null) {
        std::vector<unsigned char> record(848, 0);
        put_be32(record, 0, 45);
        put_text(record, 8, cut(mib, 32));
        v.status = r.exchange({4858, load ? 3u : 4u, 848, false, 0, 20}, &record).result;
    }
    r.end();
    check_verdict(v, got, out);
    release_leftovers();
}

void op_trap_status(mts_handle h) {
    const string_arg group = take_string(true);
    const string_arg name = take_string(true);
    std::uint32_t status = in->u32();
    const std::uint32_t old_status = status;
    std::string out;
    const std::int32_t got = run([&] { return snmp_get_trap_status(h, group.get(), name.get(), &status); }, out);
    verdict v{"snmp_get_trap_status", 0x40490001, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    std::uint32_t expect_status = old_status;
    if (!group.null && !name.null) {
        std::vector<unsigned char> record(848, 0);
        put_be32(record, 0, 29);
        put_text(record, 12, cut(group, 63));
        put_text(record, 76, cut(name, 255));
        const event& e = r.exchange({4858, 1, 848, true, 1, 10}, &record);
        v.status = e.result;
        if (e.result != 0x40490002 && e.buffer >= 0) v.freed.push_back(e.buffer);  // after 0x40490002: not looked at
        if (e.result == 0 && e.buffer >= 0) {
            const buffer& b = st.buffers[idx(e.buffer)];
            if (b.size >= 848) {
                expect_status = get_be32(b.content.data() + 844);
            } else {
                v.status = 0x40490001;  // too short to hold the status word
            }
        }
    }
    r.end();
    check_verdict(v, got, out);
    CHECK(status == expect_status, "%s: status slot 0x%08x, expected 0x%08x", v.fn, status, expect_status);
    release_leftovers();
}

// A caller's record at an odd address, so that no alignment is assumed.
struct odd_record {
    explicit odd_record(std::size_t n) : block(static_cast<unsigned char*>(std::malloc(n + 1))), size(n) {
        const std::uint8_t fill = in->u8();
        for (std::size_t i = 0; i < n + 1; ++i) block[i] = static_cast<unsigned char>(fill + i);
        for (std::size_t i = 0; i < n && i < 4; ++i) block[1 + i] = in->u8();
    }
    ~odd_record() { std::free(block); }
    odd_record(const odd_record&) = delete;
    odd_record& operator=(const odd_record&) = delete;
    unsigned char* data() const { return block + 1; }
    std::vector<unsigned char> bytes() const { return {data(), data() + size}; }
    unsigned char* block;
    std::size_t size;
};

void op_sys_info(mts_handle h, bool set) {
    const bool null = in->u8() >= 0xF0;
    odd_record rec(1032);
    auto* info = reinterpret_cast<snmp_sys_info*>(rec.data());
    if (in->u8() % 2 == 0) {  // mostly a valid info_type, in host order
        const std::uint32_t t = in->u8() % 3;
        std::memcpy(info, &t, 4);
    }
    const auto before = rec.bytes();
    std::string out;
    const std::int32_t got =
        run([&] { return set ? snmp_set_sys_info(h, null ? nullptr : info) : snmp_get_sys_info(h, null ? nullptr : info); },
            out);
    verdict v{set ? "snmp_set_sys_info" : "snmp_get_sys_info", 0x40490001, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    auto expect = before;
    const std::uint32_t info_type = host_word(before.data());
    if (!null && set && info_type <= 2) {
        put_be32(expect, 0, info_type);  // converted in place, and left so
        const event& e = r.exchange({1812, 3, 1032, true, 1, 4}, &expect);
        CHECK(e.req == info, "%s: the request payload is not the caller's record", v.fn);
        v.status = e.result;
        if (e.buffer >= 0) v.freed.push_back(e.buffer);
    } else if (!null && !set) {
        const event& e = r.exchange({1812, 1, 1032, true, 1, 4}, &before);
        CHECK(e.req == info, "%s: the request payload is not the caller's record", v.fn);
        v.status = e.result;
        if (e.buffer >= 0) v.freed.push_back(e.buffer);
        if (e.result == 0) {
            const buffer* b = e.buffer >= 0 ? &st.buffers[idx(e.buffer)] : nullptr;
            if (b != nullptr && b->size >= 1032) {
                const unsigned char* p = b->content.data();
                expect.assign(p, p + 1032);
                const std::uint32_t t = get_be32(p);
                std::memcpy(expect.data(), &t, 4);
            } else {
                v.status = 0x40490001;  // no reply, or one shorter than the record
            }
        }
    }
    r.end();
    check_verdict(v, got, out);
    CHECK(rec.bytes() == expect, "%s: the caller's record holds the wrong bytes", v.fn);
    release_leftovers();
}

void op_update_user_passwd(mts_handle h) {
    const string_arg user = take_string(true);
    const string_arg p1 = take_string(false);
    const string_arg p2 = take_string(false);
    std::string out;
    const std::int32_t got = run([&] { return snmp_update_user_passwd(h, user.get(), p1.get(), p2.get()); }, out);
    verdict v{"snmp_update_user_passwd", 0, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    auto length_status = [](const string_arg& p) -> std::int32_t {
        const std::size_t n = length_of(p);
        return n > 80 ? 0x40490004 : n < 8 ? 0x40490005 : 0;
    };
    if (user.null) {
        v.status = 0x40490006;
    } else if (length_status(p1) != 0) {
        v.status = length_status(p1);
    } else if (length_status(p2) != 0) {
        v.status = length_status(p2);
    } else if (length_of(user) > 31) {
        v.status = 0x40490001;  // would be cut to another user's name
    } else {
        std::vector<unsigned char> record(4832, 0);
        put_text(record, 0, cut(user, 31));
        put_text(record, 32, cut(p1, 80));
        put_text(record, 113, cut(p2, 80));
        const event& e = r.exchange({1811, 3, 4832, true, 1, 4}, &record);
        v.status = e.result;
        if (e.buffer >= 0) v.freed.push_back(e.buffer);
    }
    r.end();
    check_verdict(v, got, out);
    release_leftovers();
}

void op_role_notice(mts_handle h) {
    const string_arg user = take_string(true);
    std::string out;
    const std::int32_t got = run([&] { return snmp_if_common_role_user_not_assigned(user.get(), h); }, out);
    verdict v{"snmp_if_common_role_user_not_assigned", 0x40490001, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    if (!user.null) {
        const std::size_t n = length_of(user);
        std::vector<unsigned char> record(n + 9, 0);
        put_be32(record, 0, 1);
        put_be32(record, 4, static_cast<std::uint32_t>(n));
        put_text(record, 8, user.text.substr(0, n));
        const event& e = r.exchange({4851, 3, static_cast<std::uint32_t>(n + 9), false, 1, 4}, &record);
        v.status = e.result < 0 ? 0x40490009 : e.result;
        v.own_allocations = 1;  // the record, sized to the name
        v.own_size = static_cast<std::uint32_t>(n + 9);
        CHECK(st.own_count >= 1 && e.req == const_cast<const void*>(st.own[0].ptr),
              "%s: the request is not the heap record", v.fn);
    }
    r.end();
    check_verdict(v, got, out);
    release_leftovers();
}

void op_conf_lock(mts_handle h, int which) {
    static const char* const names[] = {"snmpd_conf_lock_unlock_req", "snmpd_conf_lock", "snmpd_conf_unlock"};
    const bool null = in->u8() >= 0xF0;
    snmpd_lock_owner owner{{in->u32(), in->u32()}};
    const snmpd_lock_owner old_owner = owner;
    const std::uint32_t lock = which == 0 ? take_u32() : which == 1 ? 1 : 0;
    const snmpd_lock_owner* p = null ? nullptr : &owner;
    std::string out;
    const std::int32_t got = run(
        [&] {
            return which == 0 ? snmpd_conf_lock_unlock_req(h, lock, p)
                   : which == 1 ? snmpd_conf_lock(h, p)
                                : snmpd_conf_unlock(h, p);
        },
        out);
    verdict v{names[which], 0x4049001B, "", {}, 0, 0, nullptr};
    replay r(v.fn, h);
    if (!null) {
        std::vector<unsigned char> record(12, 0);
        put_be32(record, 0, owner.word[0]);
        put_be32(record, 4, owner.word[1]);
        put_be32(record, 8, lock);
        const event& e = r.exchange({1830, 3, 12, false, 1, lock == 1 ? 25u : 2u}, &record);
        v.status = e.result < 0 ? 0x40490009 : e.result;  // a failure never reads as a lock taken
    }
    r.end();
    check_verdict(v, got, out);
    CHECK(std::memcmp(&owner, &old_owner, sizeof owner) == 0, "%s: the owner record was written", v.fn);
    release_leftovers();
}

// The two direct queries.
void op_direct(mts_handle h, bool counters) {
    const bool null = in->u8() >= 0xF0;
    std::uint32_t size = 16;
    if (!counters) {
        constexpr std::uint32_t sizes[] = {8, 0, 1, 4, 7, 16, 20, 64, 255, 256};
        const std::uint8_t sel = in->u8();
        size = sel % 16 < 10 ? sizes[sel % 16] : in->u16() % 2048u;
    }
    odd_record rec(size);
    const auto before = rec.bytes();
    st.limit_hint = size;
    std::string out;
    const std::int32_t got = run(
        [&] {
            return counters ? snmp_get_counter_cache_params(
                                  h, null ? nullptr : reinterpret_cast<snmp_counter_cache_params*>(rec.data()))
                            : snmp_get_mgmt_conf_last_change_time(h, null ? nullptr : rec.data(), size);
        },
        out);
    verdict v{counters ? "snmp_get_counter_cache_params" : "snmp_get_mgmt_conf_last_change_time", -1, "", {}, 0, 0,
              nullptr};
    replay r(v.fn, h);
    auto expect = before;
    if (!null) {
        const event& s = r.next(kind::send);
        CHECK(s.dest_given && s.dest.node == 0xFE000001u && s.dest.sap == 28, "%s: destination", v.fn);
        CHECK(s.opcode == (counters ? 3180u : 1823u), "%s: opcode %u", v.fn, s.opcode);
        CHECK(s.req == nullptr && s.length == 0 && s.arg7 == 0 && s.arg8 == 0, "%s: mts_send arguments", v.fn);
        if (s.result < 0) {
            v.status = s.result;
        } else {
            const std::uint32_t token = st.messages[idx(s.filled)].token;
            if (token == 0) {
                v.output = "unable to set token\n";
                r.drop(s);
            } else {
                const event& rv = r.next(kind::recv);
                const mts_recv_opts want{{1, 0, 5, token, 0, 0, 0, 0, 0, 0}};
                CHECK(rv.opts_given && std::memcmp(&rv.opts, &want, sizeof want) == 0, "%s: mts_recv_opts", v.fn);
                CHECK(rv.msg != s.msg, "%s: the reply received into the request's record", v.fn);
                if (rv.result < 0) {
                    v.status = rv.result;
                    r.drop(s);
                } else {
                    const message& m = st.messages[idx(rv.filled)];
                    if (m.reported_size > size) {
                        if (!counters) {
                            char line[160];
                            std::snprintf(line, sizeof line,
                                          "snmp_get_mgmt_conf_last_change_time received big packet %d expected size = %d\n",
                                          static_cast<int>(m.reported_size), static_cast<int>(size));
                            v.output = line;
                        }
                    } else if (m.reported_size == size && (m.payload != nullptr || size == 0)) {
                        v.status = 0;
                        if (counters) {
                            for (int i = 0; i < 4; ++i) {
                                const std::uint32_t value = get_be32(m.payload + 4 * i);
                                std::memcpy(expect.data() + 4 * i, &value, 4);
                            }
                        } else if (size > 0) {
                            expect.assign(m.payload, m.payload + size);
                        }
                    }  // shorter, or no payload while one is due: -1
                    r.drop(s);
                    r.drop(rv);
                }
            }
        }
    }
    r.end();
    check_verdict(v, got, out);
    CHECK(rec.bytes() == expect, "%s: the caller's record holds the wrong bytes", v.fn);
    st.limit_hint = 16;
    release_leftovers();
}

void run_operation() {
    const std::uint8_t op = in->u8() % 25;
    const mts_handle h = static_cast<mts_handle>(0x100 + in->u8());
    switch (op) {
        case 0: op_parse_reply(h, true); break;
        case 1: op_parse_reply(h, false); break;
        case 2: op_register_feature(h); break;
        case 3: op_register_feature_async(h); break;
        case 4: case 5: case 6: case 7: case 8: op_deregister(h, op - 4); break;
        case 9: case 10: case 11: case 12: op_sap_map(h, op - 9); break;
        case 13: op_asap_mib(h, true); break;
        case 14: op_asap_mib(h, false); break;
        case 15: op_trap_status(h); break;
        case 16: op_sys_info(h, false); break;
        case 17: op_sys_info(h, true); break;
        case 18: op_update_user_passwd(h); break;
        case 19: op_role_notice(h); break;
        case 20: case 21: case 22: op_conf_lock(h, op - 20); break;
        case 23: op_direct(h, true); break;
        default: op_direct(h, false); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CHECK(__sanitizer_install_malloc_and_free_hooks(malloc_hook, free_hook) != 0,
          "the allocator hooks could not be installed");
    // The hooks are only called by a sanitizer's allocator: prove they fire,
    // or every free check below would pass on nothing.
    st.armed = true;
    void* volatile probe = std::malloc(24);  // volatile: the pair may not be elided
    std::free(probe);
    st.armed = false;
    CHECK(st.own_count == 1 && st.own[0].frees == 1, "the allocator hooks do not fire (build with AddressSanitizer)");
    st.own_count = 0;
    // The library's lines go to a memory stream with a buffer of its own, so
    // that printing allocates nothing and every line can be compared.
    out_stream = fmemopen(out_data, sizeof out_data, "w");
    CHECK(out_stream != nullptr, "no memory stream for standard output");
    std::setvbuf(out_stream, out_io, _IOFBF, sizeof out_io);
    stdout = out_stream;
    st.events.reserve(64);
    st.messages.reserve(16);
    st.buffers.reserve(16);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    input source(data, size);
    in = &source;
    // Several operations per input: state left over by one call (a record,
    // a buffer) would show in the next.
    for (int ops = 0; ops < 6 && (ops == 0 || !source.empty()); ++ops) run_operation();
    in = nullptr;
    return 0;
}
