// Writing one traced call: a text line, a JSON line, or pcap packets. Each
// line or packet leaves in one write (writev), so lines of several threads
// or processes appending to one file do not interleave, and a crash loses
// at most the one being written.
#include "trace_output.hpp"

#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "key_value.hpp"
#include "snmpd_capture.hpp"

namespace snmpd::trace {
namespace {

using namespace snmpd::decode;
using namespace snmpd::capture;

// The longest line: a trap status query with full group and name fields,
// escaped, fits several times over; a line that still does not fit is
// written with its records abridged.
constexpr std::size_t LINE_MAX = 2048;

bool write_all(int fd, iovec* iov, int count) {
    while (count > 0) {
        const ssize_t n = writev(fd, iov, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        auto left = static_cast<std::size_t>(n);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return true;
}

bool write_line(int fd, const text_buffer& line) {
    iovec iov{line.data, line.length};
    return write_all(fd, &iov, 1);
}

const unsigned char* bytes_of(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

bool is_request(transport_fn fn) {
    return fn == transport_fn::cmi_req_resp || fn == transport_fn::cmi_send_request || fn == transport_fn::mts_send;
}

void decode_records(const event& e, record& request, record& reply) {
    request = record{};
    reply = record{};
    if (is_request(e.fn)) decode_request(e.fn, e.opcode, e.kind, e.payload, e.payload_length, request);
    if (e.has_reply) {
        const transport_fn reply_fn = e.fn == transport_fn::cmi_req_resp ? e.fn : transport_fn::mts_recv;
        decode_reply(reply_fn, e.reply_opcode, e.reply_kind, e.reply, e.reply_length, reply);
    }
}

std::uint32_t thread_id() { return static_cast<std::uint32_t>(gettid()); }
std::uint32_t process_id() { return static_cast<std::uint32_t>(getpid()); }

// ---- text ------------------------------------------------------------------

// The strings of a call, as far as a capture keeps them.
std::size_t string_size(const char* s) { return s != nullptr ? strnlen(s, MAX_STRING) : 0; }

void render_text_line(const event& e, const record& request, const record& reply, text_buffer& out) {
    const std::uint32_t f = e.flags;
    append(out, "snmpd-trace ts_us=");
    append_unsigned(out, e.ts_us);
    kv_number(out, "pid", process_id());
    kv_number(out, "tid", thread_id());
    append(out, " ");
    append(out, transport_fn_name(e.fn));
    if (f & HAS_OPCODE) kv_named(out, "opcode", e.opcode, opcode_name(e.opcode));
    if (f & HAS_KIND) kv_named(out, "kind", e.kind, kind_name(e.kind));
    if (f & HAS_LENGTH) kv_number(out, "length", e.length);
    if (f & LENGTH_NULL) kv_word(out, "length", "null");
    if (e.has_strings) {
        kv_string(out, "str1", e.str1, string_size(e.str1));
        kv_string(out, "str2", e.str2, string_size(e.str2));
    }
    if (f & HAS_DEST) {
        if (e.fn != transport_fn::cmi_req_resp) kv_hex(out, "node", e.node);
        kv_number(out, "sap", e.sap);
    }
    if (f & HAS_HANDLE) kv_number(out, "handle", e.handle);
    if (f & HAS_TIMEOUT) kv_number(out, "timeout", e.timeout);
    if (f & HAS_TOKEN) kv_number(out, "token", e.token);
    if (e.fn == transport_fn::mts_send) {
        kv_number(out, "arg7", e.arg7);
        kv_number(out, "arg8", e.arg8);
    }
    if (e.fn == transport_fn::sysmgr_heartbeat) kv_number(out, "arg", e.arg);
    if (is_request(e.fn)) kv_record(out, "request", request);
    if (f & HAS_RESULT) kv_result(out, e.fn, e.result);
    if (e.fn == transport_fn::mts_payload_get && e.has_reply && e.reply == nullptr) {
        kv_word(out, "payload", "null");
    } else if (e.has_reply) {
        kv_record(out, "reply", reply);
    } else if (f & SLOT_GIVEN) {
        kv_word(out, "reply", "none");
    }
    kv_number(out, "elapsed_us", e.elapsed_us);
    append(out, "\n");
}

// ---- JSON ------------------------------------------------------------------

void json_key(text_buffer& out, const char* key) {
    append(out, ",\"");
    append(out, key);
    append(out, "\":");
}

void json_number_or_null(text_buffer& out, const char* key, bool present, std::int64_t value) {
    json_key(out, key);
    if (present)
        append_signed(out, value);
    else
        append(out, "null");
}

void json_name(text_buffer& out, const char* key, const char* name) {
    if (name == nullptr) return;
    json_key(out, key);
    append(out, "\"");
    append(out, name);
    append(out, "\"");
}

void json_string(text_buffer& out, const char* key, const char* s) {
    json_key(out, key);
    if (s == nullptr)
        append(out, "null");
    else
        append_quoted_json(out, bytes_of(s), string_size(s));
}

// A record's members, or when abridged only its type (a line too long
// for the buffer is written again that way).
void json_record_members(const record& rec, bool abridged, text_buffer& out) {
    if (!abridged) return render_json_members(rec, out);
    append(out, "\"type\":\"");
    append(out, rec.type != nullptr ? rec.type : rec.length != 0 ? "bytes" : "none");
    append(out, "\",\"abridged\":true");
}

void render_json_line(const event& e, const record& request, const record& reply, bool abridged,
                      text_buffer& out) {
    const std::uint32_t f = e.flags;
    append(out, "{\"ts_us\":");
    append_unsigned(out, e.ts_us);
    json_number_or_null(out, "pid", true, process_id());
    json_number_or_null(out, "tid", true, thread_id());
    json_key(out, "call");
    append(out, "\"");
    append(out, transport_fn_name(e.fn));
    append(out, "\"");
    json_number_or_null(out, "opcode", (f & HAS_OPCODE) != 0, e.opcode);
    json_number_or_null(out, "kind", (f & HAS_KIND) != 0, e.kind);
    json_number_or_null(out, "length", (f & HAS_LENGTH) != 0, e.length);
    json_number_or_null(out, "result", (f & HAS_RESULT) != 0, e.result);

    json_key(out, "record");
    append(out, "{");
    json_record_members(request, abridged, out);
    if (f & HAS_OPCODE) json_name(out, "opcode_name", opcode_name(e.opcode));
    if (f & HAS_KIND) json_name(out, "kind_name", kind_name(e.kind));
    if (f & HAS_RESULT) json_name(out, "result_name", result_name(e.fn, e.result));
    if (e.has_strings) {
        json_string(out, "str1", e.str1);
        json_string(out, "str2", e.str2);
    }
    if (f & HAS_DEST) {
        if (e.fn != transport_fn::cmi_req_resp) json_number_or_null(out, "node", true, e.node);
        json_number_or_null(out, "sap", true, e.sap);
    }
    if (f & HAS_HANDLE) json_number_or_null(out, "handle", true, e.handle);
    if (f & HAS_TIMEOUT) json_number_or_null(out, "timeout", true, e.timeout);
    if (f & HAS_TOKEN) json_number_or_null(out, "token", true, e.token);
    if (e.fn == transport_fn::cmi_req_resp) {
        json_key(out, "slot");
        append(out, (f & SLOT_GIVEN) ? "true" : "false");
    }
    if (e.fn == transport_fn::mts_send) {
        json_number_or_null(out, "arg7", true, e.arg7);
        json_number_or_null(out, "arg8", true, e.arg8);
    }
    if (e.fn == transport_fn::sysmgr_heartbeat) json_number_or_null(out, "arg", true, e.arg);
    append(out, "}");

    json_key(out, "reply");
    if (e.has_reply) {
        append(out, "{");
        json_record_members(reply, abridged, out);
        append(out, "}");
    } else {
        append(out, "null");
    }
    json_number_or_null(out, "elapsed_us", true, e.elapsed_us);
    append(out, "}\n");
}

// ---- pcap ------------------------------------------------------------------

constexpr unsigned char zeros[128] = {};
static_assert(sizeof zeros >= 81, "covers a password field");

std::uint32_t string_length(const char* s, bool& cut) {
    if (s == nullptr) return NULL_STRING;
    const std::size_t n = strnlen(s, MAX_STRING + 1);
    cut = cut || n > MAX_STRING;
    return static_cast<std::uint32_t>(n > MAX_STRING ? MAX_STRING : n);
}

// One packet: record header, packet header, strings, then the payload with
// its secret ranges replaced by zeros. At most PCAP_SNAPLEN bytes are
// captured; the record's original length says how many there were.
bool write_packet(int fd, std::uint64_t wall_us, packet_header h, const char* str1, const char* str2,
                  const void* payload, std::size_t payload_length, const byte_range* secrets,
                  std::size_t secret_count) {
    bool cut = false;
    h.version = PACKET_VERSION;
    h.pid = process_id();
    h.tid = thread_id();
    h.str1_length = string_length(str1, cut);
    h.str2_length = string_length(str2, cut);
    if (cut) h.flags |= STRINGS_CUT;
    if (secret_count > 0) h.flags |= PASSWORDS_ZEROED;
    const std::size_t s1 = h.str1_length == NULL_STRING ? 0 : h.str1_length;
    const std::size_t s2 = h.str2_length == NULL_STRING ? 0 : h.str2_length;
    h.header_length = static_cast<std::uint32_t>(PACKET_HEADER_SIZE + s1 + s2);

    const std::size_t original = h.header_length + payload_length;
    const std::size_t room = PCAP_SNAPLEN - h.header_length;
    const std::size_t captured_payload = payload_length < room ? payload_length : room;

    unsigned char record_header[PCAP_RECORD_HEADER_SIZE];
    unsigned char packet_header_bytes[PACKET_HEADER_SIZE];
    write_record_header(static_cast<std::uint32_t>(wall_us / 1000000), static_cast<std::uint32_t>(wall_us % 1000000),
                        static_cast<std::uint32_t>(h.header_length + captured_payload),
                        static_cast<std::uint32_t>(original > 0xFFFFFFFFu ? 0xFFFFFFFFu : original),
                        record_header);
    write_packet_header(h, packet_header_bytes);

    iovec iov[4 + 2 * 2 + 1];
    int n = 0;
    iov[n++] = {record_header, sizeof record_header};
    iov[n++] = {packet_header_bytes, sizeof packet_header_bytes};
    if (s1 > 0) iov[n++] = {const_cast<char*>(str1), s1};
    if (s2 > 0) iov[n++] = {const_cast<char*>(str2), s2};
    const auto* p = static_cast<const unsigned char*>(payload);
    std::size_t at = 0;
    for (std::size_t i = 0; i < secret_count && at < captured_payload; ++i) {
        const std::size_t start = secrets[i].offset < captured_payload ? secrets[i].offset : captured_payload;
        std::size_t end = secrets[i].offset + secrets[i].size;
        if (end > captured_payload) end = captured_payload;
        if (start > at) iov[n++] = {const_cast<unsigned char*>(p + at), start - at};
        if (end > start) iov[n++] = {const_cast<unsigned char*>(zeros), end - start};
        at = end > at ? end : at;
    }
    if (captured_payload > at) iov[n++] = {const_cast<unsigned char*>(p + at), captured_payload - at};
    return write_all(fd, iov, n);
}

packet_header header_of(const event& e, direction dir) {
    packet_header h{};
    h.dir = dir;
    h.function = e.fn;
    h.flags = e.flags;
    h.opcode = e.opcode;
    h.kind = e.kind;
    h.token = e.token;
    h.result = e.result;
    h.length = e.length;
    h.timeout = e.timeout;
    h.node = e.node;
    h.sap = e.sap;
    h.handle = static_cast<std::uint32_t>(e.handle);
    h.elapsed_us = e.elapsed_us;
    return h;
}

bool write_pcap(int fd, const event& e) {
    switch (e.fn) {
        case transport_fn::cmi_req_resp:
        case transport_fn::cmi_send_request:
        case transport_fn::mts_send: {
            byte_range secrets[2];
            const std::size_t n = secret_ranges(e.fn, e.opcode, e.payload_length, secrets, 2);
            if (!write_packet(fd, e.wall_us, header_of(e, direction::request), e.str1, e.str2, e.payload,
                              e.payload_length, secrets, n))
                return false;
            if (!e.has_reply) return true;
            packet_header h = header_of(e, direction::reply);
            h.flags = HAS_OPCODE | HAS_KIND | HAS_RESULT | HAS_LENGTH | HAS_HANDLE;
            h.length = static_cast<std::uint32_t>(e.reply_length);
            return write_packet(fd, e.wall_us + e.elapsed_us, h, nullptr, nullptr, e.reply, e.reply_length,
                                nullptr, 0);
        }
        case transport_fn::mts_payload_get:
        case transport_fn::mts_payload_size: {
            if (!e.has_reply) {
                // Written once both have been read; a size read first (or
                // alone: the caller leaves a payload of the wrong size
                // unread) goes out as a call, so that replay reports the
                // same size.
                if (e.fn != transport_fn::mts_payload_size) return true;
                return write_packet(fd, e.wall_us, header_of(e, direction::call), nullptr, nullptr, nullptr, 0,
                                    nullptr, 0);
            }
            packet_header h = header_of(e, direction::reply);
            h.function = transport_fn::mts_recv;
            h.opcode = e.reply_opcode;
            h.length = static_cast<std::uint32_t>(e.reply_length);
            h.flags = (e.flags & HAS_TOKEN) | HAS_LENGTH | (e.reply_opcode != 0 ? HAS_OPCODE : 0u) |
                      (e.reply == nullptr ? NO_PAYLOAD : 0u);
            h.result = 0;
            return write_packet(fd, e.wall_us, h, nullptr, nullptr, e.reply, e.reply_length, nullptr, 0);
        }
        case transport_fn::mts_rr_token_get:
        case transport_fn::mts_recv:
        case transport_fn::sysmgr_heartbeat:
            return write_packet(fd, e.wall_us, header_of(e, direction::call), nullptr, nullptr, e.payload,
                                e.payload_length, nullptr, 0);
        case transport_fn::mts_drop:
            return true;
    }
    return true;
}

}  // namespace

bool write_event(int fd, format f, const event& e) {
    if (f == format::pcap) return write_pcap(fd, e);
    record request, reply;
    decode_records(e, request, reply);
    char storage[LINE_MAX];
    text_buffer line{};
    init(line, storage, sizeof storage);
    if (f == format::text) {
        render_text_line(e, request, reply, line);
        if (line.cut) line.data[line.length++] = '\n';  // the cut mark replaced the newline
        return write_line(fd, line);
    }
    render_json_line(e, request, reply, false, line);
    if (line.cut) {
        init(line, storage, sizeof storage);
        render_json_line(e, request, reply, true, line);
    }
    return write_line(fd, line);
}

bool write_pcap_file_header(int fd) {
    unsigned char header[PCAP_FILE_HEADER_SIZE];
    write_file_header(header);
    iovec iov{header, sizeof header};
    return write_all(fd, &iov, 1);
}

}  // namespace snmpd::trace
