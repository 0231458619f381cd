// The tracer's timeline (decode/trace_events.hpp): every call a slice on
// its process and thread, named by the export that made it; a request
// answered later by token (cmi_send_request, mts_send) an async span from
// the send to the mts_recv that takes its reply, with a flow arrow
// between; heart-beats as slices of their own; names of the process and
// its threads from /proc.
//
// A regular file is kept loadable after every event: each event is
// written with the plain closing after it, over the closing before, so a
// crash (a signal, _exit) loses at most the event being written and the
// closing's metadata (events cut, requests unanswered), which the exit
// handler writes. Standard error or a device gets the events in order and
// the closing at exit alone. One lock orders the events of all threads.
#include <fcntl.h>
#include <pthread.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "exported_call.hpp"
#include "trace_events.hpp"
#include "tracer.hpp"
#include "writer_support.hpp"

namespace snmpd::trace {
namespace {

using namespace snmpd::decode;
using namespace snmpd::capture;

// Requests a process may have waiting for their reply at once; one sent
// beyond them still shows as an open span, but is not in the closing's
// list of unanswered requests.
constexpr std::size_t PENDING_MAX = 256;
constexpr std::size_t NAME_MAX_BYTES = 96;  // "snmp_..._async: cmi_send_request"
constexpr char cut_notice[] = "event cap reached: later events are not written (metadata.events_cut)";

struct pending_request {
    std::uint64_t ts_ns;
    const char* exported;  // null: none known
    std::uint32_t token;
    std::uint32_t tid;
    transport_fn fn;
};

// All zero until a timeline starts (.bss, not .data).
struct timeline {
    pthread_mutex_t lock;
    int fd;
    bool seekable;
    bool started;
    bool closed;  // finished
    bool any;     // an event written
    off_t end;    // where the closing starts (seekable)
    std::uint64_t written;
    std::uint64_t cut;
    std::uint64_t untracked;  // requests not kept: the table was full
    std::size_t pending_count;
    pending_request pending[PENDING_MAX];
};
timeline doc{};

// Per thread: its name written, and the request it sent last (the token
// read next is its own).
struct thread_state {
    bool named;
    bool sent;
    const char* exported;
    transport_fn fn;
    std::uint64_t ts_ns;
};
__thread thread_state self __attribute__((tls_model("initial-exec")));

std::uint64_t ns(std::uint64_t us) { return us * 1000u; }

std::uint64_t span_id(std::uint32_t token) { return static_cast<std::uint64_t>(process_id()) << 32 | token; }

void compose_name(char (&out)[NAME_MAX_BYTES], const char* exported, transport_fn fn) {
    text_buffer b{};
    init(b, out, sizeof out);
    if (exported != nullptr) {
        append(b, exported);
        append(b, ": ");
    }
    append(b, transport_fn_name(fn));
}

// The plain closing put back where it was, the file cut after it: a
// write that failed half-way (a full disk) leaves the document whole.
void restore_closing() {
    const int saved = errno;
    iovec iov{const_cast<char*>(TRACE_EVENTS_CLOSING), sizeof TRACE_EVENTS_CLOSING - 1};
    if (pwrite_all(doc.fd, &iov, 1, doc.end)) {
        // Nothing more can be done when the cut fails too: the failed
        // write's bytes then stay after the closing.
        const int cut = ftruncate(doc.fd, doc.end + static_cast<off_t>(sizeof TRACE_EVENTS_CLOSING - 1));
        static_cast<void>(cut);
    }
    errno = saved;
}

// Writes one event's text after the last, keeping the closing after it.
bool write_locked(const char* text, std::size_t length) {
    iovec iov[3];
    int n = 0;
    if (doc.any) iov[n++] = {const_cast<char*>(TRACE_EVENTS_SEPARATOR), sizeof TRACE_EVENTS_SEPARATOR - 1};
    iov[n++] = {const_cast<char*>(text), length};
    const std::size_t added = (doc.any ? sizeof TRACE_EVENTS_SEPARATOR - 1 : 0) + length;
    bool ok = false;
    if (doc.seekable) {
        iov[n++] = {const_cast<char*>(TRACE_EVENTS_CLOSING), sizeof TRACE_EVENTS_CLOSING - 1};
        ok = pwrite_all(doc.fd, iov, n, doc.end);
        if (!ok) restore_closing();
    } else {
        ok = write_all(doc.fd, iov, n);
    }
    if (!ok) {
        doc.closed = true;  // tracing stops; the file keeps what it had
        return false;
    }
    doc.end += static_cast<off_t>(added);
    doc.any = true;
    ++doc.written;
    return true;
}

// The one instant that says where the cap cut the timeline, at the moment
// of the cut on the calls' clock (a time of 0 would stretch the viewer's
// axis back to the boot). A function of its own, so that its line takes
// stack only when it is written: every traced call passes put_locked, on
// whatever stack the feature gave its thread.
__attribute__((noinline)) bool put_cut_notice_locked() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t now_ns =
        static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
    char storage[TRACE_EVENT_MAX_BYTES];
    json_line line{};
    begin_event(line, storage, sizeof storage,
                {trace_phase::instant, cut_notice, "trace", now_ns, 0, process_id(), thread_id(), false, 0});
    return write_locked(storage, finish(line));
}

// One event, in order, under the lock, within the cap: the last place
// says where the cut is. False when the write failed.
bool put_locked(const char* text, std::size_t length) {
    if (doc.closed || !doc.started) return true;
    if (doc.written + 1 < TRACE_EVENTS_MAX) return write_locked(text, length);
    ++doc.cut;
    if (doc.written >= TRACE_EVENTS_MAX) return true;
    return put_cut_notice_locked();
}

bool put(const char* text, std::size_t length) {
    pthread_mutex_lock(&doc.lock);
    const bool ok = put_locked(text, length);
    pthread_mutex_unlock(&doc.lock);
    return ok;
}

// The name /proc gives the process (`thread` false) or this thread.
bool put_name(bool thread) {
    char comm[64];
    std::size_t n = 0;
    const int fd = open(thread ? "/proc/thread-self/comm" : "/proc/self/comm", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t got = read(fd, comm, sizeof comm);
        close(fd);
        n = got > 0 ? static_cast<std::size_t>(got) : 0;
        if (n > 0 && comm[n - 1] == '\n') --n;
    }
    if (n == 0) return true;  // no /proc: the viewer shows the ids
    char storage[256];
    const std::size_t length =
        render_name_event(storage, sizeof storage, thread, process_id(), thread_id(), comm, n);
    return put(storage, length);
}

bool put_simple(trace_phase ph, const char* name, const char* cat, std::uint64_t ts_ns, std::uint32_t tid,
                std::uint64_t id) {
    char storage[256];
    json_line line{};
    begin_event(line, storage, sizeof storage, {ph, name, cat, ts_ns, 0, process_id(), tid, true, id});
    return put(storage, finish(line));
}

// The exported function a call was made by, where the decoder knows it.
const char* exported_of(const event& e, const record& request) {
    if (is_request(e.fn)) return exported_call_name(e.fn, e.opcode, e.kind, request);
    const record none{};
    // A direct query's later calls carry its opcode; the token read after
    // an asynchronous request belongs to the export that sent it.
    if (e.fn == transport_fn::mts_rr_token_get) {
        if (has(e.flags, HAS_OPCODE)) return exported_call_name(transport_fn::mts_send, e.opcode, 0, none);
        return e.token_of_sent && self.sent ? self.exported : nullptr;
    }
    if (e.reply_opcode != 0) return exported_call_name(transport_fn::mts_send, e.reply_opcode, 0, none);
    return nullptr;
}

bool put_call(const event& e, const record& request, const record& reply, const char* name) {
    const std::uint32_t f = e.flags;
    const char* cat = e.fn == transport_fn::sysmgr_heartbeat ? "heartbeat" : "call";
    char storage[TRACE_EVENT_MAX_BYTES];
    json_line line{};
    begin_event(
        line, storage, sizeof storage,
        {trace_phase::complete, name, cat, ns(e.ts_us), ns(e.elapsed_us), process_id(), thread_id(), false, 0});
    open_object(line, "args");
    if (has(f, HAS_RESULT)) {
        member_signed(line, "result", e.result);
        const char* status = result_name(e.fn, e.result);
        if (status != nullptr) member_text(line, "status_name", status);
    }
    if (has(f, HAS_OPCODE)) {
        member_unsigned(line, "opcode", e.opcode);
        if (const char* n = opcode_name(e.opcode)) member_text(line, "opcode_name", n);
    }
    if (has(f, HAS_KIND)) {
        member_unsigned(line, "kind", e.kind);
        if (const char* n = kind_name(e.kind)) member_text(line, "kind_name", n);
    }
    if (has(f, HAS_TOKEN)) member_unsigned(line, "token", e.token);
    if (has(f, HAS_TIMEOUT)) member_unsigned(line, "timeout", e.timeout);
    if (has(f, HAS_LENGTH)) member_unsigned(line, "length", e.length);
    if (e.fn == transport_fn::sysmgr_heartbeat) member_signed(line, "arg", e.arg);
    if (is_request(e.fn)) member_record(line, "request", request);
    if (e.has_reply) member_record(line, "reply", reply);
    close_object(line);
    return put(storage, finish(line));
}

// A request's token read: its span opens at the send, with the arrow's tail.
bool open_span(const event& e) {
    if (!e.token_of_sent || !self.sent || e.token == 0) return true;
    char name[NAME_MAX_BYTES];
    compose_name(name, self.exported, self.fn);
    const std::uint64_t id = span_id(e.token);
    if (!put_simple(trace_phase::async_begin, name, "reply", self.ts_ns, thread_id(), id) ||
        !put_simple(trace_phase::flow_start, "reply", "reply", self.ts_ns, thread_id(), id))
        return false;
    pthread_mutex_lock(&doc.lock);
    pending_request* slot = nullptr;
    for (std::size_t i = 0; i < doc.pending_count && slot == nullptr; ++i)
        if (doc.pending[i].token == e.token) slot = &doc.pending[i];  // a token used again
    if (slot == nullptr && doc.pending_count < PENDING_MAX) slot = &doc.pending[doc.pending_count++];
    if (slot != nullptr) {
        *slot = {self.ts_ns, self.exported, e.token, thread_id(), self.fn};
    } else {
        ++doc.untracked;
    }
    pthread_mutex_unlock(&doc.lock);
    return true;
}

// A reply received by its token: the span closes, the arrow points here.
bool close_span(const event& e) {
    if (!has(e.flags, HAS_TOKEN) || e.token == 0 || e.result != 0) return true;
    pending_request found{};
    bool known = false;
    pthread_mutex_lock(&doc.lock);
    for (std::size_t i = 0; i < doc.pending_count; ++i) {
        if (doc.pending[i].token != e.token) continue;
        found = doc.pending[i];
        doc.pending[i] = doc.pending[--doc.pending_count];
        known = true;
        break;
    }
    pthread_mutex_unlock(&doc.lock);
    if (!known) return true;
    char name[NAME_MAX_BYTES];
    compose_name(name, found.exported, found.fn);
    const std::uint64_t id = span_id(e.token);
    return put_simple(trace_phase::flow_finish, "reply", "reply", ns(e.ts_us), thread_id(), id) &&
           put_simple(trace_phase::async_end, name, "reply", ns(e.ts_us + e.elapsed_us), thread_id(), id);
}

}  // namespace

bool start_trace_events(int fd, bool seekable) {
    // Fresh in a forked child too: the parent's lock may have been held by
    // one of its threads, and its requests are not this process's.
    pthread_mutex_init(&doc.lock, nullptr);
    doc.fd = fd;
    doc.seekable = seekable;
    doc.started = true;
    doc.closed = false;
    doc.any = false;
    doc.written = doc.cut = doc.untracked = 0;
    doc.pending_count = 0;
    self = thread_state{};
    iovec iov[2] = {{const_cast<char*>(TRACE_EVENTS_OPENING), sizeof TRACE_EVENTS_OPENING - 1},
                    {const_cast<char*>(TRACE_EVENTS_CLOSING), sizeof TRACE_EVENTS_CLOSING - 1}};
    doc.end = sizeof TRACE_EVENTS_OPENING - 1;
    if (!(seekable ? pwrite_all(fd, iov, 2, 0) : write_all(fd, iov, 1))) return false;
    return put_name(false);
}

bool write_trace_events(int /*fd*/, const event& e) {
    if (!self.named) {
        self.named = true;
        if (!put_name(true)) return false;
    }
    record request;
    record reply;
    decode_records(e, request, reply);
    const char* exported = exported_of(e, request);
    char name[NAME_MAX_BYTES];
    compose_name(name, exported, e.fn);
    if (!put_call(e, request, reply, name)) return false;
    switch (e.fn) {
        case transport_fn::cmi_send_request:
        case transport_fn::mts_send: self = {true, e.result == 0, exported, e.fn, ns(e.ts_us)}; return true;
        case transport_fn::mts_rr_token_get: return open_span(e);
        case transport_fn::mts_recv: return close_span(e);
        default: return true;
    }
}

void finish_trace_events() {
    static char storage[TRACE_EVENTS_CLOSING_MAX_BYTES];
    static char names[TRACE_EVENTS_UNANSWERED_LISTED][NAME_MAX_BYTES];
    static trace_unanswered listed[TRACE_EVENTS_UNANSWERED_LISTED];
    pthread_mutex_lock(&doc.lock);
    if (doc.closed || !doc.started) {
        pthread_mutex_unlock(&doc.lock);
        return;
    }
    doc.closed = true;
    std::size_t count = 0;
    for (; count < doc.pending_count && count < TRACE_EVENTS_UNANSWERED_LISTED; ++count) {
        const pending_request& p = doc.pending[count];
        compose_name(names[count], p.exported, p.fn);
        listed[count] = {names[count], span_id(p.token), p.ts_ns, process_id(), p.tid};
    }
    const trace_events_summary summary{"snmpd-trace", doc.written, doc.cut, doc.pending_count + doc.untracked,
                                       listed,        count};
    const std::size_t n = render_closing(storage, sizeof storage, summary);
    iovec iov{storage, n};
    bool ok = false;
    if (doc.seekable) {
        ok = pwrite_all(doc.fd, &iov, 1, doc.end) && ftruncate(doc.fd, doc.end + static_cast<off_t>(n)) == 0;
        if (!ok) restore_closing();
    } else {
        ok = write_all(doc.fd, &iov, 1);
    }
    pthread_mutex_unlock(&doc.lock);
    if (!ok) stop("writing the timeline's closing failed: ");
}

}  // namespace snmpd::trace
