// libsnmpd_trace.so: preloaded into a feature (LD_PRELOAD), it defines the
// nine transport functions, forwards each call unchanged to the next
// definition (the platform's, or the stand-in's) and records it.
//
//   SNMPD_TRACE           unset: forward only; "stderr"; or a file, appended
//   SNMPD_TRACE_FORMAT    text (the default), json or pcap
//   SNMPD_TRACE_PID       the traced process (set by the wrapper, or by the
//                         first process that loads the tracer)
//   SNMPD_TRACE_CHILDREN  1: the processes the traced one starts trace too
//
// It makes no transport call of its own, allocates nothing, and keeps on
// the feature's stack only small frames while the call is forwarded; the
// line is built after the call returned. Its writable state: the nine
// next definitions and the output, set at load, a flag that an output
// error clears, and per thread a few words tying a received reply to the
// direct query it answers.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "byte_order.hpp"
#include "mts_transport.h"
#include "safe_file.hpp"
#include "snmpd_capture.hpp"
#include "snmpd_decode.hpp"
#include "trace_output.hpp"

#define TRACE_EXPORT extern "C" __attribute__((visibility("default")))

namespace snmpd::trace {
namespace {

using decode::transport_fn;
using namespace snmpd::capture;

using cmi_req_resp_fn = decltype(&::cmi_req_resp);
using cmi_send_request_fn = decltype(&::cmi_send_request);
using mts_send_fn = decltype(&::mts_send);
using mts_rr_token_get_fn = decltype(&::mts_rr_token_get);
using mts_recv_fn = decltype(&::mts_recv);
using mts_payload_get_fn = decltype(&::mts_payload_get);
using mts_payload_size_fn = decltype(&::mts_payload_size);
using mts_drop_fn = decltype(&::mts_drop);
using sysmgr_heartbeat_fn = decltype(&::sysmgr_heartbeat);

// The next definition of each function, found at load.
struct next_definitions {
    cmi_req_resp_fn cmi_req_resp;
    cmi_send_request_fn cmi_send_request;
    mts_send_fn mts_send;
    mts_rr_token_get_fn mts_rr_token_get;
    mts_recv_fn mts_recv;
    mts_payload_get_fn mts_payload_get;
    mts_payload_size_fn mts_payload_size;
    mts_drop_fn mts_drop;
    sysmgr_heartbeat_fn sysmgr_heartbeat;
};
next_definitions next;

int out_fd = -1;
format out_format = format::text;
int tracing = 0;  // read and cleared with __atomic builtins

void say(const char* a, const char* b = "", const char* c = "") {
    char line[512];
    const int n = std::snprintf(line, sizeof line, "snmpd_trace: %s%s%s\n", a, b, c);
    if (n <= 0) return;
    const std::size_t length =
        static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
    // A line that cannot be written has nowhere else to go.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, length);
}

template <class F>
void find_next(F& slot, const char* name) {
    // A process that never calls the transport (a shell started under the
    // wrapper) has no next definition; only a call would need one.
    __atomic_store_n(&slot, reinterpret_cast<F>(dlsym(RTLD_NEXT, name)), __ATOMIC_RELAXED);
}

// The next definition; looked up here when a call comes before the
// tracer's own initialisation (another library's constructor).
template <class F>
F forward(F& slot, const char* name) {
    F f = __atomic_load_n(&slot, __ATOMIC_RELAXED);
    if (f != nullptr) return f;
    f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    if (f != nullptr) {
        __atomic_store_n(&slot, f, __ATOMIC_RELAXED);
        return f;
    }
    // What the dynamic linker does with an unbound symbol.
    say("no definition of ", name, " after the tracer");
    _exit(127);
}

bool on() { return __atomic_load_n(&tracing, __ATOMIC_RELAXED) != 0; }

void stop(const char* why) {
    if (__atomic_exchange_n(&tracing, 0, __ATOMIC_RELAXED) != 0)
        say(why, std::strerror(errno), "; tracing stops");
}

// A capture's header is written under an exclusive flock, so that two
// processes starting at once on one new file do not both write one. A
// lock someone else keeps (the file is another program's lock file) is
// waited for this long at most, in steps, and the capture refused.
constexpr int LOCK_WAIT_STEPS = 40;
constexpr long LOCK_WAIT_STEP_NS = 5L * 1000 * 1000;  // 200 ms in all

bool lock_briefly(int fd) {
    for (int i = 0;; ++i) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if ((errno != EWOULDBLOCK && errno != EINTR) || i == LOCK_WAIT_STEPS) return false;
        const timespec step{0, LOCK_WAIT_STEP_NS};
        (void)nanosleep(&step, nullptr);  // woken early: one more try
    }
}

void refuse_output(const char* what, const char* target, const char* why) {
    char line[300];
    (void)std::snprintf(line, sizeof line, "%s%.200s: ", what, target);  // cut at its size
    say(line, why, "; not tracing");
}

void close_output() {
    if (out_fd != STDERR_FILENO) close(out_fd);
    out_fd = -1;
}

bool open_output(const char* target, format f) {
    if (std::strcmp(target, "stderr") == 0) {
        out_fd = STDERR_FILENO;
    } else {
        // Owner-only, no link followed, no FIFO waited on, nobody else's
        // file (a character device such as /dev/null is kept): a trace
        // names users, features and the lock's owners.
        host::file_refusal why{};
        const int fd = host::open_output_file_or_device(target, host::output_mode::append, &why);
        if (fd < 0) {
            refuse_output("cannot open ", target, why.reason);
            return false;
        }
        // Out of the way of the descriptors the program opens and closes
        // itself, so that one of its own files does not take the number.
        out_fd = fcntl(fd, F_DUPFD_CLOEXEC, 100);
        if (out_fd < 0) {
            out_fd = fd;
        } else {
            close(fd);
        }
    }
    if (f == format::pcap) {
        // Appending to a capture: the file header only when the file is new.
        struct stat st {};
        const bool regular = fstat(out_fd, &st) == 0 && S_ISREG(st.st_mode);
        if (regular && !lock_briefly(out_fd)) {
            refuse_output("cannot lock ", target, "held by another process");
            close_output();
            return false;
        }
        const bool is_new = !regular || fstat(out_fd, &st) != 0 || st.st_size == 0;
        const bool written = !is_new || write_pcap_file_header(out_fd);
        const int saved = errno;
        if (regular) flock(out_fd, LOCK_UN);
        if (!written) {
            say("cannot write the capture's header: ", std::strerror(saved), "; not tracing");
            close_output();
            return false;
        }
    }
    return true;
}

// The process traced is the one whose id SNMPD_TRACE_PID holds: the
// wrapper sets it to its own before it execs the command; without it, the
// first process that loads the tracer with SNMPD_TRACE set records its own.
// An exec keeps the id, so a command started through taskset, env or nice
// is still the one traced; the programs it starts and the children it
// forks only forward. SNMPD_TRACE_CHILDREN=1 makes every process of the
// tree trace.
bool follow_children = false;

void forked_child() {
    if (!follow_children) __atomic_store_n(&tracing, 0, __ATOMIC_RELAXED);
}

// Whether this is the traced process; records it when none is yet.
bool traced_process() {
    const char* children = std::getenv("SNMPD_TRACE_CHILDREN");
    follow_children = children != nullptr && std::strcmp(children, "1") == 0;
    if (follow_children) return true;
    const auto self = static_cast<unsigned long>(getpid());
    const char* recorded = std::getenv("SNMPD_TRACE_PID");
    if (recorded != nullptr && *recorded != '\0') {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(recorded, &end, 10);
        if (end == nullptr || *end != '\0' || pid != self) return false;
    } else {
        char own[24];
        (void)std::snprintf(own, sizeof own, "%lu", self);  // 20 digits at most
        // Inherited by every program this one starts, which then knows it
        // is not the traced one.
        if (setenv("SNMPD_TRACE_PID", own, 1) != 0) return false;  // its children would trace too
    }
    // Without the handler a forked child would trace on: no tracing then.
    return pthread_atfork(nullptr, nullptr, forked_child) == 0;
}

bool start_tracing() {
    const char* target = std::getenv("SNMPD_TRACE");
    if (target == nullptr || *target == '\0' || !traced_process()) return false;
    const char* fmt = std::getenv("SNMPD_TRACE_FORMAT");
    if (fmt == nullptr || *fmt == '\0' || std::strcmp(fmt, "text") == 0) {
        out_format = format::text;
    } else if (std::strcmp(fmt, "json") == 0) {
        out_format = format::json;
    } else if (std::strcmp(fmt, "pcap") == 0) {
        out_format = format::pcap;
    } else {
        say("unknown SNMPD_TRACE_FORMAT \"", fmt, "\" (text, json or pcap); not tracing");
        return false;
    }
    return open_output(target, out_format);
}

__attribute__((constructor)) void load() {
    find_next(next.cmi_req_resp, "cmi_req_resp");
    find_next(next.cmi_send_request, "cmi_send_request");
    find_next(next.mts_send, "mts_send");
    find_next(next.mts_rr_token_get, "mts_rr_token_get");
    find_next(next.mts_recv, "mts_recv");
    find_next(next.mts_payload_get, "mts_payload_get");
    find_next(next.mts_payload_size, "mts_payload_size");
    find_next(next.mts_drop, "mts_drop");
    find_next(next.sysmgr_heartbeat, "sysmgr_heartbeat");
    if (start_tracing()) __atomic_store_n(&tracing, 1, __ATOMIC_RELAXED);
}

struct clock_reading {
    std::uint64_t mono_us;
    std::uint64_t wall_us;
};

std::uint64_t read_us(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

clock_reading now() { return {read_us(CLOCK_MONOTONIC), read_us(CLOCK_REALTIME)}; }

std::uint32_t since(const clock_reading& start) {
    const std::uint64_t d = read_us(CLOCK_MONOTONIC) - start.mono_us;
    return d > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(d);
}

event start_event(transport_fn fn, const clock_reading& t, std::uint32_t elapsed) {
    event e{};
    e.fn = fn;
    e.ts_us = t.mono_us;
    e.wall_us = t.wall_us;
    e.elapsed_us = elapsed;
    return e;
}

void emit(const event& e) {
    if (!write_event(out_fd, out_format, e)) stop("writing the trace failed: ");
}

// ---- Per thread: which direct query a received reply answers ----------------
// The direct query sends (mts_send), reads the token, receives with that
// token in word 3 of its options, then reads the payload's size and
// address; an asynchronous reply is received by the caller's own means.
// The payload is decoded once both its address and its size are known.
struct thread_calls {
    const void* sent_msg;
    std::uint32_t sent_opcode;
    std::uint32_t token;
    std::uint32_t token_opcode;
    const void* recv_msg;
    std::uint32_t recv_opcode;
    std::uint32_t recv_token;
    bool recv_token_known;
    const void* read_msg;
    const void* read_payload;
    std::uint32_t read_size;
    bool have_payload, have_size, decoded;
};
__thread thread_calls calls __attribute__((tls_model("initial-exec")));

void forget_read(const void* msg) {
    calls.read_msg = msg;
    calls.read_payload = nullptr;
    calls.read_size = 0;
    calls.have_payload = calls.have_size = calls.decoded = false;
}

// ---- Recording, after the forwarded call returned -----------------------------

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
    e.payload_length = req != nullptr ? length : 0;
    if (resp != nullptr && *resp != nullptr) {
        // The transport gives no length: the buffer is heap memory that
        // the caller frees, so its usable size bounds what may be read.
        e.flags |= REPLY_BUFFER;
        e.has_reply = true;
        e.reply = *resp;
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
    e.result = static_cast<std::int32_t>(token);
    e.token = token;
    if (msg == calls.sent_msg && msg != nullptr) {
        calls.token = token;
        calls.token_opcode = calls.sent_opcode;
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
    calls.recv_opcode =
        opts != nullptr && opts->word[3] != 0 && opts->word[3] == calls.token ? calls.token_opcode : 0;
    forget_read(msg);
    event e = start_event(transport_fn::mts_recv, t, elapsed);
    e.flags = HAS_RESULT | HAS_HANDLE;
    e.result = result;
    e.handle = handle;
    unsigned char words[sizeof(mts_recv_opts)];
    if (opts != nullptr) {
        e.flags |= OPTS | HAS_TOKEN;
        e.token = opts->word[3];
        static_assert(sizeof words == sizeof opts->word);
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
    const bool none = calls.have_payload && calls.read_payload == nullptr;
    if (!calls.decoded && (none || (calls.have_payload && calls.have_size))) {
        calls.decoded = true;
        e.has_reply = true;
        e.reply = calls.read_payload;
        e.reply_length = none ? 0 : calls.read_size;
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
    unsigned char word[4];
    frame::store_be32(word, static_cast<std::uint32_t>(arg));
    e.payload = word;
    e.payload_length = sizeof word;
    emit(e);
}

}  // namespace
}  // namespace snmpd::trace

using namespace snmpd::trace;

TRACE_EXPORT int32_t cmi_req_resp(uint32_t opcode, uint32_t op_kind, const void* req, void** resp,
                                  uint32_t* req_len, const char* str1, const char* str2, uint32_t sap,
                                  mts_handle handle, uint32_t timeout) {
    const auto f = forward(next.cmi_req_resp, "cmi_req_resp");
    if (!on()) return f(opcode, op_kind, req, resp, req_len, str1, str2, sap, handle, timeout);
    // The caller sets the length word before the call and does not read it
    // after; the transport's view is the one before.
    const std::uint32_t length = req_len != nullptr ? *req_len : 0;
    const clock_reading t = now();
    const int32_t result = f(opcode, op_kind, req, resp, req_len, str1, str2, sap, handle, timeout);
    const std::uint32_t elapsed = since(t);
    record_req_resp(opcode, op_kind, req, resp, req_len, str1, str2, sap, handle, timeout, length, t, elapsed,
                    result);
    return result;
}

TRACE_EXPORT int32_t cmi_send_request(uint32_t opcode, uint32_t op_kind, const void* req, uint32_t req_len,
                                      const char* str1, const char* str2, const mts_addr* dest, mts_handle handle,
                                      mts_msg* msg) {
    const auto f = forward(next.cmi_send_request, "cmi_send_request");
    if (!on()) return f(opcode, op_kind, req, req_len, str1, str2, dest, handle, msg);
    const clock_reading t = now();
    const int32_t result = f(opcode, op_kind, req, req_len, str1, str2, dest, handle, msg);
    const std::uint32_t elapsed = since(t);
    record_send_request(opcode, op_kind, req, req_len, str1, str2, dest, handle, msg, t, elapsed, result);
    return result;
}

TRACE_EXPORT int32_t mts_send(mts_handle handle, const mts_addr* dest, uint32_t opcode, const void* payload,
                              uint32_t payload_len, mts_msg* msg, uint32_t arg7, uint32_t arg8) {
    const auto f = forward(next.mts_send, "mts_send");
    if (!on()) return f(handle, dest, opcode, payload, payload_len, msg, arg7, arg8);
    const clock_reading t = now();
    const int32_t result = f(handle, dest, opcode, payload, payload_len, msg, arg7, arg8);
    const std::uint32_t elapsed = since(t);
    record_send(handle, dest, opcode, payload, payload_len, msg, arg7, arg8, t, elapsed, result);
    return result;
}

TRACE_EXPORT uint32_t mts_rr_token_get(const mts_msg* msg) {
    const auto f = forward(next.mts_rr_token_get, "mts_rr_token_get");
    if (!on()) return f(msg);
    const clock_reading t = now();
    const uint32_t token = f(msg);
    record_token_get(msg, t, since(t), token);
    return token;
}

TRACE_EXPORT int32_t mts_recv(mts_handle handle, mts_msg* msg, mts_recv_opts* opts) {
    const auto f = forward(next.mts_recv, "mts_recv");
    if (!on()) return f(handle, msg, opts);
    const clock_reading t = now();
    const int32_t result = f(handle, msg, opts);
    record_recv(handle, msg, opts, t, since(t), result);
    return result;
}

TRACE_EXPORT void* mts_payload_get(const mts_msg* msg) {
    const auto f = forward(next.mts_payload_get, "mts_payload_get");
    if (!on()) return f(msg);
    const clock_reading t = now();
    void* payload = f(msg);
    record_payload_read(snmpd::decode::transport_fn::mts_payload_get, msg, payload, 0, t, since(t));
    return payload;
}

TRACE_EXPORT uint32_t mts_payload_size(const mts_msg* msg) {
    const auto f = forward(next.mts_payload_size, "mts_payload_size");
    if (!on()) return f(msg);
    const clock_reading t = now();
    const uint32_t size = f(msg);
    record_payload_read(snmpd::decode::transport_fn::mts_payload_size, msg, nullptr, size, t, since(t));
    return size;
}

TRACE_EXPORT void mts_drop(mts_handle handle, mts_msg* msg) {
    const auto f = forward(next.mts_drop, "mts_drop");
    if (!on()) return f(handle, msg);
    const clock_reading t = now();
    f(handle, msg);
    record_drop(handle, msg, t, since(t));
}

TRACE_EXPORT int32_t sysmgr_heartbeat(int32_t arg) {
    const auto f = forward(next.sysmgr_heartbeat, "sysmgr_heartbeat");
    if (!on()) return f(arg);
    const clock_reading t = now();
    const int32_t result = f(arg);
    record_heartbeat(arg, t, since(t), result);
    return result;
}
