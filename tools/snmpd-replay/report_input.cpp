// The conversation of a report, read from a tracer capture (pcap) or from
// a trace-events timeline. Both are outside input: a capture passes the
// replay reader's checks first (its tail may be cut: what is before it is
// shown), a timeline is read by the strict JSON reader, and either is read
// whole only up to MAX_CAPTURE_SIZE.
#include "report_input.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "byte_order.hpp"
#include "exported_call.hpp"
#include "replay.hpp"
#include "safe_file.hpp"
#include "sim_json.hpp"
#include "snmpd_capture.hpp"

namespace snmpd_replay {
namespace {

namespace cap = snmpd::capture;
namespace dec = snmpd::decode;
using dec::transport_fn;
using snmpd::report::call;
using snmpd::report::call_shape;
using snmpd::report::conversation;

constexpr std::size_t RECV_OPTS_SIZE = 40;
constexpr std::size_t RECV_OPTS_TOKEN = 12;

bool read_whole(const char* path, std::string& content, std::string& error) {
    snmpd::host::file_refusal why{};
    const int fd = snmpd::host::open_input_file(path, &why);
    if (fd < 0) {
        error = std::string("cannot open ") + path + ": " + why.reason;
        return false;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            close(fd);
            if (got < 0) error = std::string("cannot read ") + path;
            return got == 0;
        }
        if (content.size() + static_cast<std::size_t>(got) > mts_replay::MAX_CAPTURE_SIZE) {
            close(fd);
            error = std::string(path) + ": larger than a report reads (64 MiB)";
            return false;
        }
        content.append(chunk, static_cast<std::size_t>(got));
    }
}

// A result without a name: small ones (a heart-beat's, an errno) in
// decimal, status words in hex as the tracer shows them.
std::string unnamed_result(std::int64_t result) {
    if (result >= -4096 && result <= 4096) return std::to_string(result);
    char hex[16];
    (void)std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(result));
    return hex;
}

std::string status_of(transport_fn fn, std::int32_t result) {
    if (const char* name = dec::result_name(fn, result)) return name;
    return unnamed_result(result);
}

// The exported function a request was sent by, where the decoder knows
// it; else the transport call and its opcode.
std::string function_of(transport_fn fn, std::uint32_t opcode, std::uint32_t kind, const unsigned char* payload,
                        std::size_t size) {
    if (fn == transport_fn::sysmgr_heartbeat) return dec::transport_fn_name(fn);
    dec::record request{};
    dec::decode_request(fn, opcode, kind, payload, size, request);
    if (const char* name = dec::exported_call_name(fn, opcode, kind, request)) return name;
    const char* op = dec::opcode_name(opcode);
    return std::string(dec::transport_fn_name(fn)) + " " + (op != nullptr ? op : std::to_string(opcode));
}

// What a thread of the capture still owes: the token of its last
// asynchronous request, the token of its last receive's message.
struct thread_state {
    std::optional<std::size_t> token_for;
    std::optional<std::size_t> receive;
};

void add_packet(conversation& c, std::map<std::uint64_t, thread_state>& threads, std::uint32_t n,
                std::uint64_t end_ns, const cap::packet_view& p) {
    const cap::packet_header& h = p.header;
    thread_state& t = threads[static_cast<std::uint64_t>(h.pid) << 32 | h.tid];
    call k;
    k.pid = h.pid;
    k.tid = h.tid;
    // The record's time stamp is the call's end; it took elapsed_us.
    const std::uint64_t took = std::uint64_t{h.elapsed_us} * 1000;
    k.end_ns = end_ns;
    k.start_ns = end_ns > took ? end_ns - took : 0;
    k.source = n;
    k.status = status_of(h.function, h.result);
    k.failed = h.result != 0;
    const bool request = h.dir == cap::direction::request;
    if (request && h.function == transport_fn::cmi_req_resp) {
        k.function = function_of(h.function, h.opcode, h.kind, p.payload, p.payload_size);
    } else if (request) {
        k.shape = call_shape::request;
        k.function = function_of(h.function, h.opcode, h.kind, p.payload, p.payload_size);
        if ((h.flags & cap::HAS_TOKEN) != 0)
            k.token = h.token;
        else
            t.token_for = c.calls.size();
    } else if (h.dir == cap::direction::call && h.function == transport_fn::sysmgr_heartbeat) {
        k.function = dec::transport_fn_name(h.function);
    } else if (h.dir == cap::direction::call && h.function == transport_fn::mts_recv) {
        k.shape = call_shape::receive;
        k.function = "mts_recv";
        k.failed = h.result < 0;
        k.message = !k.failed;
        if ((h.flags & cap::OPTS) != 0 && p.payload_size == RECV_OPTS_SIZE)
            k.token = snmpd::frame::load_be32(p.payload + RECV_OPTS_TOKEN);
        t.receive = c.calls.size();
    } else if (h.dir == cap::direction::call && h.function == transport_fn::mts_rr_token_get) {
        if (t.token_for) c.calls[*t.token_for].token = h.token;
        t.token_for.reset();
        return;
    } else if (h.dir == cap::direction::reply && h.function == transport_fn::mts_recv) {
        // The message's own token, for a receive that asked for any.
        if (t.receive && c.calls[*t.receive].token == 0 && (h.flags & cap::HAS_TOKEN) != 0)
            c.calls[*t.receive].token = h.token;
        return;
    } else {
        return;  // a reply buffer, a payload read, a drop: part of a call above
    }
    c.calls.push_back(std::move(k));
}

bool read_pcap(const std::string& data, conversation& c, std::string& error) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    {  // only the reader's checks are needed: its copies go before the walk
        mts_replay::capture checked;
        if (!mts_replay::read_capture(bytes, data.size(), checked, error, mts_replay::cut_tail::read))
            return false;
        if (!checked.cut.empty()) c.notes.push_back(checked.cut);
    }
    std::map<std::uint64_t, thread_state> threads;
    std::size_t at = cap::PCAP_FILE_HEADER_SIZE;
    for (std::uint32_t n = 1; data.size() - at >= cap::PCAP_RECORD_HEADER_SIZE; ++n) {
        const std::uint32_t seconds = snmpd::frame::load_be32(bytes + at);
        const std::uint32_t micros = snmpd::frame::load_be32(bytes + at + 4);
        const std::uint32_t captured = snmpd::frame::load_be32(bytes + at + 8);
        at += cap::PCAP_RECORD_HEADER_SIZE;
        if (captured > data.size() - at) break;  // the tail cut short, said above
        cap::packet_view view{};
        if (cap::read_packet(bytes + at, captured, view))
            add_packet(c, threads, n, (std::uint64_t{seconds} * 1000000 + micros) * 1000, view);
        at += captured;
    }
    for (call& k : c.calls) k.join = k.token;
    return true;
}

// ---- trace-events ----------------------------------------------------------

using sim_core::json_value;

std::optional<std::uint64_t> ns_of(const json_value* v) {
    if (v == nullptr || v->kind != json_value::type::number) return std::nullopt;
    char* end = nullptr;
    const double us = std::strtod(v->text.c_str(), &end);
    if (end == nullptr || *end != '\0' || !(us >= 0) || us > 1e15) return std::nullopt;
    return static_cast<std::uint64_t>(std::llround(us * 1000));
}

std::uint32_t u32_of(const json_value* v) {
    const auto n = v != nullptr ? v->integer(0, 0xFFFFFFFF) : std::nullopt;
    return n ? static_cast<std::uint32_t>(*n) : 0;
}

const std::string* text_of(const json_value& e, const char* key) {
    const json_value* v = e.member(key);
    return v != nullptr && v->kind == json_value::type::string ? &v->text : nullptr;
}

// The shape of a slice of `fn`; nullopt for a call that is part of
// another (a token, a payload read, a drop). The daemon's slice (it gives
// its `transport`) is a request it served and answered, whatever call
// sent it.
std::optional<call_shape> shape_of(const std::string& fn, bool daemon) {
    if (fn == "cmi_req_resp" || fn == "sysmgr_heartbeat") return call_shape::exchange;
    if (fn == "cmi_send_request" || fn == "mts_send") return daemon ? call_shape::exchange : call_shape::request;
    if (fn == "mts_recv") return call_shape::receive;
    return std::nullopt;
}

// The result of a slice (the tracer's "result", the daemon's "status"),
// its name, and what follows for the call.
void put_result(call& k, const json_value* args) {
    if (args == nullptr) return;
    const json_value* result = args->member("result");
    if (result == nullptr) result = args->member("status");
    const auto value = result != nullptr ? result->integer(INT32_MIN, INT32_MAX) : std::nullopt;
    if (value) k.failed = k.shape == call_shape::receive ? *value < 0 : *value != 0;
    k.message = !(k.shape == call_shape::receive && k.failed);
    if (const std::string* status = text_of(*args, "status_name"))
        k.status = *status;
    else if (value)
        k.status = unnamed_result(*value);
    k.token = u32_of(args->member("token"));
}

// A slice of a transport call. The tracer names it "EXPORT: CALL" (or
// "CALL" where no export is known); the daemon's history names it by its
// function and gives the call in args.transport.
void add_slice(conversation& c, const json_value& e, std::uint32_t n) {
    const std::string* name = text_of(e, "name");
    const auto ts = ns_of(e.member("ts"));
    if (name == nullptr || !ts) return;
    const json_value* args = e.member("args");
    const std::string* transport = args != nullptr ? text_of(*args, "transport") : nullptr;
    std::string fn = *name;
    std::string function = *name;
    if (transport != nullptr) {
        fn = *transport;
    } else if (const std::size_t colon = name->find(": "); colon != std::string::npos) {
        fn = name->substr(colon + 2);
        function = name->substr(0, colon);
    } else if (const std::string* op = args != nullptr ? text_of(*args, "opcode_name") : nullptr) {
        function += " " + *op;  // no export known: the call and its opcode
    }
    const auto shape = shape_of(fn, transport != nullptr);
    if (!shape) return;
    call k;
    k.shape = *shape;
    k.function = *shape == call_shape::receive ? fn : function;
    k.start_ns = *ts;
    k.end_ns = *ts + ns_of(e.member("dur")).value_or(0);
    k.pid = u32_of(e.member("pid"));
    k.tid = u32_of(e.member("tid"));
    k.source = n;
    put_result(k, args);
    c.calls.push_back(std::move(k));
}

// An asynchronous span's begin is at its request's start, its end at the
// end of the receive that took the answer, on the same thread: both take
// the span's id as their join.
void join_span(conversation& c, const json_value& e, bool begin, std::uint64_t key) {
    const auto ts = ns_of(e.member("ts"));
    if (!ts) return;
    const std::uint32_t pid = u32_of(e.member("pid"));
    const std::uint32_t tid = u32_of(e.member("tid"));
    for (std::size_t i = c.calls.size(); i-- > 0;) {
        call& k = c.calls[i];
        if (k.pid != pid || k.tid != tid || k.join != 0) continue;
        if (begin ? k.shape == call_shape::request && k.start_ns == *ts
                  : k.shape == call_shape::receive && k.end_ns == *ts) {
            k.join = key;
            return;
        }
    }
}

// The daemon's history: a request it held or delayed is a span from its
// arrival (a request) to its answer (the answer, joined to it by the
// span); one it lost is an instant, a request that got no answer.
void add_daemon_span(conversation& c, const json_value& e, std::uint32_t n, bool arrival, std::uint64_t key) {
    const std::string* name = text_of(e, "name");
    const auto ts = ns_of(e.member("ts"));
    if (name == nullptr || !ts) return;
    call k;
    k.shape = arrival ? call_shape::request : call_shape::receive;
    k.function = *name;
    k.start_ns = k.end_ns = *ts;
    k.pid = u32_of(e.member("pid"));
    k.tid = u32_of(e.member("tid"));
    k.source = n;
    k.join = key;
    if (const json_value* args = e.member("args")) {
        k.token = u32_of(args->member("token"));
        if (const std::string* status = text_of(*args, "status_name")) k.status = *status;
        const json_value* status = args->member("status");
        const auto value = status != nullptr ? status->integer(INT32_MIN, INT32_MAX) : std::nullopt;
        k.failed = !arrival && value.value_or(0) != 0;
    }
    c.calls.push_back(std::move(k));
}

// A process_name or thread_name metadata event: the lifeline's name.
void add_name(conversation& c, const json_value& e) {
    const std::string* what = text_of(e, "name");
    const json_value* args = e.member("args");
    const std::string* name = args != nullptr ? text_of(*args, "name") : nullptr;
    if (what == nullptr || name == nullptr || (*what != "thread_name" && *what != "process_name")) return;
    const std::uint32_t pid = u32_of(e.member("pid"));
    const std::uint32_t tid = *what == "thread_name" ? u32_of(e.member("tid")) : pid;
    c.names.push_back({pid, tid, *name});
}

// An asynchronous span's begin or end: the tracer's joins a request to
// the receive of its answer, the daemon's is a request held or delayed.
// Span ids are strings or numbers; each (cat, id) gets its own join key.
void add_span(conversation& c, const json_value& e, std::uint32_t n, bool begin,
              std::map<std::string, std::uint64_t>& spans) {
    const json_value* id = e.member("id");
    const std::string* cat = text_of(e, "cat");
    if (id == nullptr || cat == nullptr) return;
    const auto [at, added] = spans.try_emplace(*cat + "/" + id->text, spans.size() + 1);
    if (*cat == "reply")
        join_span(c, e, begin, at->second);
    else if (*cat == "held" || *cat == "delayed")
        add_daemon_span(c, e, n, begin, at->second);
}

// One event of the timeline, into `c`: a slice, a span, a lost request, a name.
void add_event(conversation& c, const json_value& e, std::uint32_t n,
               std::map<std::string, std::uint64_t>& spans) {
    const std::string* ph = text_of(e, "ph");
    const std::string* cat = text_of(e, "cat");
    if (ph == nullptr) return;
    if (*ph == "X" && (cat == nullptr || *cat == "call" || *cat == "heartbeat" || *cat == "request")) {
        add_slice(c, e, n);
    } else if (*ph == "b" || *ph == "e") {
        add_span(c, e, n, *ph == "b", spans);
    } else if (*ph == "i" && cat != nullptr && *cat == "lost") {
        add_daemon_span(c, e, n, true, 0);
    } else if (*ph == "M") {
        add_name(c, e);
    }
}

bool read_trace_events(const std::string& data, conversation& c, std::string& error) {
    const auto doc = sim_core::parse_json(data, &error);
    if (!doc) return false;
    c.source_name = "event";
    const json_value* events = doc->member("traceEvents");
    if (events == nullptr || events->kind != json_value::type::array) {
        error = "not a trace-events file: no traceEvents array";
        return false;
    }
    std::map<std::string, std::uint64_t> spans;
    std::uint32_t n = 0;
    for (const json_value& e : events->items) {
        ++n;
        if (e.kind == json_value::type::object) add_event(c, e, n, spans);
    }
    if (const json_value* meta = doc->member("metadata")) {
        if (const json_value* cut = meta->member("events_cut"); cut != nullptr && u32_of(cut) != 0)
            c.notes.push_back("the timeline says " + cut->text + " events were cut beyond its cap");
    }
    return true;
}

}  // namespace

bool read_report_input(const char* path, conversation& out, std::string& error) {
    out = conversation{};
    out.title = path;
    std::string data;
    if (!read_whole(path, data, error)) return false;
    const bool pcap =
        data.size() >= 4 &&
        snmpd::frame::load_be32(reinterpret_cast<const unsigned char*>(data.data())) == cap::PCAP_MAGIC;
    const std::size_t first = data.find_first_not_of(" \t\r\n");
    if (!pcap && (first == std::string::npos || data[first] != '{')) {
        error = std::string(path) + ": neither a tracer capture (pcap) nor a trace-events file";
        return false;
    }
    const bool ok = pcap ? read_pcap(data, out, error) : read_trace_events(data, out, error);
    if (!ok) {
        error = std::string(path) + ": " + error;
        return false;
    }
    snmpd::report::join_answers(out);
    return true;
}

}  // namespace snmpd_replay
