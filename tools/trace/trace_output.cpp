// Writing one traced call: a text line, a JSON line, pcap packets or
// timeline events, by the writer of each format. Each line or packet
// leaves in one write (writev), so lines of several threads or processes
// appending to one file do not interleave, and a crash loses at most the
// one being written.
#include "trace_output.hpp"

#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "writer_support.hpp"

namespace snmpd::trace {

using namespace snmpd::decode;

namespace {

// The iovec after `n` more bytes went out; false when none are left.
bool advance(iovec*& iov, int& count, std::size_t n) {
    while (count > 0 && n >= iov->iov_len) {
        n -= iov->iov_len;
        ++iov;
        --count;
    }
    if (count > 0) {
        iov->iov_base = static_cast<char*>(iov->iov_base) + n;
        iov->iov_len -= n;
    }
    return count > 0;
}

}  // namespace

bool write_all(int fd, iovec* iov, int count) {
    while (count > 0) {
        const ssize_t n = writev(fd, iov, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        advance(iov, count, static_cast<std::size_t>(n));
    }
    return true;
}

bool pwrite_all(int fd, iovec* iov, int count, off_t at) {
    while (count > 0) {
        const ssize_t n = pwritev(fd, iov, count, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += n;
        advance(iov, count, static_cast<std::size_t>(n));
    }
    return true;
}

bool write_line(int fd, const text_buffer& line) {
    iovec iov{line.data, line.length};
    return write_all(fd, &iov, 1);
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

bool write_event(int fd, format f, const event& e) {
    switch (f) {
        case format::text: return write_text(fd, e);
        case format::json: return write_json(fd, e);
        case format::pcap: return write_pcap(fd, e);
        case format::trace_events: return write_trace_events(fd, e);
    }
    return true;
}

}  // namespace snmpd::trace
