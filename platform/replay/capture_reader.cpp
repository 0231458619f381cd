// Reading a tracer capture into the recorded requests and receives.
//
// The file is a libpcap file of the tracer's link type, everything in it
// big-endian whatever machine wrote it (snmpd_capture.hpp has the layout).
// The calls of one thread (pid, tid) are written in the order they
// returned; the packets that belong to one call (a request and its reply
// buffer, a receive and its message) are paired within that thread.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "byte_order.hpp"
#include "replay.hpp"
#include "snmpd_capture.hpp"

namespace mts_replay {
namespace {

namespace cap = snmpd::capture;
using snmpd::frame::load_be16;
using snmpd::frame::load_be32;

constexpr std::size_t RECV_OPTS_SIZE = 40;   // ten words
constexpr std::size_t RECV_OPTS_TOKEN = 12;  // word 3

std::string at_packet(std::uint32_t n, const char* what) {
    char line[160];
    (void)std::snprintf(line, sizeof line, "packet %u: %s", static_cast<unsigned>(n), what);
    return line;
}

// The pending parts of one thread's calls.
struct thread_calls {
    std::optional<std::size_t> reply_buffer_for;  // an exchange whose reply buffer is still to come
    std::optional<std::size_t> token_for;         // an exchange whose token is still to come
    std::optional<std::size_t> payload_for;       // a receive whose message is still to come
};

bool all_zero(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// True when the password fields of a request payload are zeroed.
bool secrets_zeroed(const request& r) {
    snmpd::decode::byte_range ranges[snmpd::decode::MAX_SECRET_RANGES];
    const std::size_t n = secret_ranges(r, ranges);
    for (std::size_t i = 0; i < n; ++i)
        if (!all_zero(r.payload.data() + ranges[i].offset, ranges[i].size)) return false;
    return true;
}

class reader {
public:
    explicit reader(capture& out) : out_(out) {}

    // One packet, numbered from 1. False with `error` set when it does not
    // fit the calls read so far.
    // One check per field of the packet, in the format's order:
    // NOLINTNEXTLINE(readability-function-cognitive-complexity)
    bool add(std::uint32_t n, const cap::packet_view& p, std::string& error) {
        const cap::packet_header& h = p.header;
        const std::uint64_t thread = static_cast<std::uint64_t>(h.pid) << 32 | h.tid;
        thread_calls& t = threads_[thread];
        switch (h.dir) {
            case cap::direction::request: return add_request(n, p, t, error);
            case cap::direction::reply: return add_reply(n, p, t, error);
            case cap::direction::call: return add_call(n, h, p, t, error);
        }
        return fail(error, n, "an unknown direction");
    }

    // The end of the capture: a request whose reply buffer never came can
    // only be the last call of its thread, cut off with the file's tail;
    // it is dropped (its answer is unknown). Returns the packets dropped
    // ("packet 4, packet 9"), empty when none was.
    std::string finish() {
        std::vector<std::size_t> lost;
        for (const auto& [thread, t] : threads_)
            if (t.reply_buffer_for) lost.push_back(*t.reply_buffer_for);
        std::ranges::sort(lost);
        std::string dropped;
        for (const std::size_t i : lost) {
            if (!dropped.empty()) dropped += ", ";
            dropped += "packet ";
            dropped += std::to_string(out_.exchanges[i].packet);
        }
        // From the last, so that the indices before it stay.
        std::ranges::reverse(lost);
        for (const std::size_t i : lost)
            out_.exchanges.erase(out_.exchanges.begin() + static_cast<std::ptrdiff_t>(i));
        return dropped;
    }

private:
    // A request of cmi_req_resp, cmi_send_request or mts_send, with its result.
    bool add_request(std::uint32_t n, const cap::packet_view& p, thread_calls& t, std::string& error) {
        const cap::packet_header& h = p.header;
        const bytes payload(p.payload, p.payload + p.payload_size);
        const bool has_result = (h.flags & cap::HAS_RESULT) != 0;
        if (h.function != transport_fn::cmi_req_resp && h.function != transport_fn::cmi_send_request &&
            h.function != transport_fn::mts_send)
            return fail(error, n, "a request packet of a function that sends none");
        if (!has_result) return fail(error, n, "a request without its result");
        if (t.reply_buffer_for) return fail(error, n, "the reply buffer of the previous request is missing");
        if ((h.flags & cap::HAS_LENGTH) != 0 && h.length != p.payload_size &&
            !(h.function == transport_fn::cmi_req_resp && (h.flags & cap::LENGTH_NULL) != 0))
            return fail(error, n, "a request payload cut short");
        exchange e;
        e.packet = n;
        e.sent.function = h.function;
        e.sent.opcode = h.opcode;
        e.sent.kind = h.kind;
        e.sent.payload = payload;
        e.result = h.result;
        if (!secrets_zeroed(e.sent)) return fail(error, n, "a request holding a password");
        if (h.function == transport_fn::cmi_req_resp) {
            if ((h.flags & cap::REPLY_BUFFER) != 0) t.reply_buffer_for = out_.exchanges.size();
        } else if ((h.flags & cap::HAS_TOKEN) != 0) {
            e.token = h.token;
        } else {
            t.token_for = out_.exchanges.size();
        }
        out_.exchanges.push_back(std::move(e));
        return true;
    }

    // A reply buffer, or the payload of a message received.
    bool add_reply(std::uint32_t n, const cap::packet_view& p, thread_calls& t, std::string& error) {
        const cap::packet_header& h = p.header;
        const bytes payload(p.payload, p.payload + p.payload_size);
        if ((h.flags & cap::HAS_LENGTH) != 0 && (h.flags & cap::NO_PAYLOAD) == 0 && h.length != p.payload_size)
            return fail(error, n, "a reply cut short");
        if (h.function == transport_fn::cmi_req_resp) {
            if (!t.reply_buffer_for) return fail(error, n, "a reply buffer without its request");
            out_.exchanges[*t.reply_buffer_for].reply_buffer = payload;
            t.reply_buffer_for.reset();
            return true;
        }
        if (h.function == transport_fn::mts_recv) {
            // The payload of a message read by the caller. It is the
            // latest receive's when that is pending and, where the
            // receive asked for a token, the packet carries it; any
            // other message (one made by a test, one read again
            // after a later receive) is none that replay hands out.
            if (!t.payload_for) return true;
            receive& r = out_.receives[*t.payload_for];
            if (r.token != 0 && ((h.flags & cap::HAS_TOKEN) == 0 || h.token != r.token)) return true;
            if ((h.flags & cap::NO_PAYLOAD) != 0) {
                if (p.payload_size != 0) return fail(error, n, "a message without payload that has bytes");
                r.payload.reset();
                r.reported_size = (h.flags & cap::HAS_LENGTH) != 0 ? h.length : 0;
            } else {
                r.payload = payload;
                r.reported_size = static_cast<std::uint32_t>(payload.size());
            }
            t.payload_for.reset();
            return true;
        }
        return fail(error, n, "a reply packet of a function that receives none");
    }

    bool add_call(std::uint32_t n, const cap::packet_header& h, const cap::packet_view& p, thread_calls& t,
                  std::string& error) {
        switch (h.function) {
            case transport_fn::mts_rr_token_get:
                if (t.token_for) {
                    out_.exchanges[*t.token_for].token = h.token;
                    t.token_for.reset();
                }
                return true;
            case transport_fn::mts_recv: {
                if ((h.flags & cap::HAS_RESULT) == 0) return fail(error, n, "a receive without its result");
                receive r;
                r.packet = n;
                r.handle = h.handle;
                r.result = h.result;
                if ((h.flags & cap::OPTS) != 0) {
                    if (p.payload_size != RECV_OPTS_SIZE)
                        return fail(error, n, "receive options of a wrong size");
                    r.token = load_be32(p.payload + RECV_OPTS_TOKEN);
                }
                // A message received comes in a packet of its own once the
                // caller has looked at it; until then it has no payload. A
                // request's token comes before the thread's next receive.
                t.payload_for.reset();
                t.token_for.reset();
                if (r.result >= 0) t.payload_for = out_.receives.size();
                out_.receives.push_back(std::move(r));
                return true;
            }
            case transport_fn::mts_payload_size:
                // A size read before the payload, or without it: the
                // message's packet (if one follows) has the payload.
                if (t.payload_for && (h.flags & cap::HAS_LENGTH) != 0)
                    out_.receives[*t.payload_for].reported_size = h.length;
                return true;
            case transport_fn::sysmgr_heartbeat: {
                if ((h.flags & cap::HAS_RESULT) == 0) return fail(error, n, "a heart-beat without its result");
                if (p.payload_size != 4) return fail(error, n, "a heart-beat argument of a wrong size");
                exchange e;
                e.packet = n;
                e.sent.function = h.function;
                e.sent.heartbeat_arg = static_cast<std::int32_t>(load_be32(p.payload));
                e.result = h.result;
                out_.exchanges.push_back(std::move(e));
                return true;
            }
            case transport_fn::mts_payload_get:
            case transport_fn::mts_drop: return true;  // answered from the replayed message records
            case transport_fn::cmi_req_resp:
            case transport_fn::cmi_send_request:
            case transport_fn::mts_send: break;
        }
        return fail(error, n, "a call packet of a function that sends requests");
    }

    static bool fail(std::string& error, std::uint32_t n, const char* what) {
        error = at_packet(n, what);
        return false;
    }

    capture& out_;
    std::map<std::uint64_t, thread_calls> threads_;
};

// What a capture cut short says: `cut` the packet where the file ended in
// the middle (empty: it ended on a boundary, after packet `n`), `dropped`
// the requests whose reply buffers were lost. Empty for a whole capture.
std::string cut_note(const std::string& cut, std::uint32_t n, const std::string& dropped) {
    if (cut.empty() && dropped.empty()) return {};
    std::string note = cut.empty() ? "the capture is cut short after packet " + std::to_string(n)
                                   : cut + ": the capture is cut short there, the " + std::to_string(n - 1) +
                                         " whole packets before it are read";
    if (!dropped.empty()) note += "; the request of " + dropped + " dropped, its reply buffer missing";
    return note;
}

// The file header's checks: null when it is the tracer's, else why not.
const char* file_header_error(const unsigned char* data, std::size_t size) {
    if (data == nullptr || size < cap::PCAP_FILE_HEADER_SIZE)
        return "not a capture: shorter than a pcap file header";
    using F = cap::pcap_file_header_layout;
    if (load_be32(data + offsetof(F, magic)) != cap::PCAP_MAGIC)
        return "not a capture: bad magic (a big-endian pcap file with microsecond time stamps expected)";
    if (load_be16(data + offsetof(F, version_major)) != cap::PCAP_VERSION_MAJOR ||
        load_be16(data + offsetof(F, version_minor)) != cap::PCAP_VERSION_MINOR)
        return "not a capture: pcap version other than 2.4";
    // The tracer writes one snapshot length: another is another writer's
    // file, whose packets may have been cut to it.
    if (load_be32(data + offsetof(F, snaplen)) != cap::PCAP_SNAPLEN)
        return "not a capture of the tracer: snapshot length other than 65535";
    if (load_be32(data + offsetof(F, linktype)) != cap::LINKTYPE_USER0)
        return "not a capture of the tracer: link type other than USER0 (147)";
    return nullptr;
}

}  // namespace

bool read_capture(const unsigned char* data, std::size_t size, capture& out, std::string& error, cut_tail tail) {
    out = capture{};
    if (const char* why = file_header_error(data, size)) {
        error = why;
        return false;
    }

    capture result;
    reader r(result);
    std::size_t at = cap::PCAP_FILE_HEADER_SIZE;
    std::uint32_t n = 0;
    // A tail cut short ends the reading where the last whole packet ends:
    // only the end of the file may cut a packet, and what is read before
    // it is checked as any capture is.
    std::string cut;
    while (at < size) {
        ++n;
        if (size - at < cap::PCAP_RECORD_HEADER_SIZE) {
            cut = at_packet(n, "truncated record header");
            break;
        }
        using R = cap::pcap_record_header_layout;
        const std::uint32_t captured = load_be32(data + at + offsetof(R, captured));
        const std::uint32_t original = load_be32(data + at + offsetof(R, original));
        if (captured > cap::PCAP_SNAPLEN) {
            error = at_packet(n, "absurd packet length (beyond the snapshot length)");
            return false;
        }
        if (captured > size - at - cap::PCAP_RECORD_HEADER_SIZE) {
            cut = at_packet(n, "truncated packet");
            break;
        }
        at += cap::PCAP_RECORD_HEADER_SIZE;
        if (captured != original) {
            error = at_packet(n, "packet cut by the snapshot length: its answer cannot be replayed");
            return false;
        }
        cap::packet_view view{};
        if (!cap::read_packet(data + at, captured, view)) {
            error = at_packet(n, "not a tracer packet of version 1 (bad header or string lengths)");
            return false;
        }
        if (!r.add(n, view, error)) return false;
        at += captured;
    }
    result.cut = cut_note(cut, n, r.finish());
    if (!result.cut.empty() && tail == cut_tail::refuse) {
        error = result.cut + " (a capture cut short is not replayed; snmpd-replay show reads what it holds)";
        return false;
    }
    out = std::move(result);
    return true;
}

}  // namespace mts_replay
