// Replay of a tracer capture: the capture read and checked as a whole, and
// a session that matches each request a feature sends now against the
// recorded ones and hands back the recorded answer, or a report of what
// differs. One copy for every host of a replay (the in-process stand-in,
// the daemon process).
//
// A capture is outside input: every length, offset and count in it is
// checked before use, and a capture that fails any check is refused whole
// (nothing of it is replayed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mts_sim_status.h"
#include "snmpd_decode.hpp"

namespace mts_replay {

using bytes = std::vector<unsigned char>;
using snmpd::decode::transport_fn;

// What a request or receive that matches nothing in the capture gets:
// cmi_req_resp, mts_send, mts_recv and sysmgr_heartbeat return NO_MATCH (a
// failure to every caller: negative, not -1 and not a daemon status), and
// no reply buffer or message comes with it. cmi_send_request returns -1
// (not sent) with the record untouched: any other value counts as sent to
// some callers, and a mismatch must never pass for a success.
inline constexpr std::int32_t NO_MATCH = MTS_SIM_REPLAY_NO_MATCH;

// A capture file larger than this is refused before it is read.
inline constexpr std::size_t MAX_CAPTURE_SIZE = 64u << 20;

// What a feature sends: the parts a match compares. For sysmgr_heartbeat
// only `function` and `heartbeat_arg` count.
struct request {
    transport_fn function = transport_fn::cmi_req_resp;
    std::uint32_t opcode = 0;
    std::uint32_t kind = 0;
    bytes payload;
    std::int32_t heartbeat_arg = 0;
};

// A recorded request and what came back to it.
struct exchange {
    request sent;
    std::uint32_t packet = 0;  // number of its packet in the capture, from 1
    std::int32_t result = 0;
    std::optional<std::uint32_t> token;  // cmi_send_request, mts_send: the message's token
    std::optional<bytes> reply_buffer;   // cmi_req_resp: the buffer in the response slot
};

// A recorded mts_recv and the message it received.
struct receive {
    std::uint32_t packet = 0;
    std::uint32_t handle = 0;
    std::uint32_t token = 0;  // the token asked for (receive options word 3), 0: any
    std::int32_t result = 0;
    std::optional<bytes> payload;     // nullopt: a message without payload
    std::uint32_t reported_size = 0;  // what mts_payload_size said
};

struct capture {
    std::vector<exchange> exchanges;  // in the order they were sent
    std::vector<receive> receives;    // in the order they were received
    // Empty for a whole capture. A capture whose tail was cut (a tracer
    // stopped by a full disk half-way through a packet) is read up to its
    // last whole packet, and this says where and what was lost.
    std::string cut;
};

// What a reader does with a tail cut short. A replay refuses it: half a
// capture would report as the feature's faults the requests the capture
// lost. Showing what a capture holds reads the packets before the cut.
enum class cut_tail : std::uint8_t { refuse, read };

// Reads a capture. False, with the reason in `error` and `out` left empty,
// when any part of it fails a check; with cut_tail::read a tail cut short
// is no such failure (`out.cut` says it), anything else that is wrong is.
bool read_capture(const unsigned char* data, std::size_t size, capture& out, std::string& error,
                  cut_tail tail = cut_tail::refuse);
// Reads the file at `path` (at most MAX_CAPTURE_SIZE bytes) as above.
bool load_capture(const char* path, capture& out, std::string& error, cut_tail tail = cut_tail::refuse);

enum class order : std::uint8_t {
    strict,   // the next request must be the next recorded one
    content,  // any recorded request that matches and has not been used yet
};

// The password fields of a request's payload, whatever call carried the
// record: a password update sent with mts_send directly holds them as
// much as one sent with cmi_req_resp. A capture must hold them zeroed and a
// match never compares them. Returns how many ranges were written (at
// most 2).
std::size_t secret_ranges(const request& r, snmpd::decode::byte_range (&out)[snmpd::decode::MAX_SECRET_RANGES]);

// Equal for replay: the same function, opcode, kind and payload bytes, the
// password fields ignored; for heart-beats the same argument.
bool matches(const request& now, const request& recorded);

// One line: the function, the opcode and kind by name, the record decoded.
std::string describe(const request& r);
// The fields in which `now` differs from `recorded`, one "name: recorded
// X, now Y" a line (password fields are never compared or shown).
std::string differences(const request& now, const request& recorded);

class session {
public:
    session(capture recorded, order o);

    // The recorded exchange that answers `now`, marked used; null when none
    // does, with a report of the request, the nearest recorded one and the
    // fields that differ appended to mismatches().
    const exchange* answer(const request& now);
    // The recorded receive for a receive on `handle` asking for `token`
    // (0: the oldest unused one on that handle), marked used; null with a
    // report when none is left.
    const receive* take_receive(std::uint32_t handle, std::uint32_t token);

    // Reports of requests and receives that matched nothing, in order.
    [[nodiscard]] const std::vector<std::string>& mismatches() const { return mismatches_; }
    // A line for every recorded request not used (yet).
    [[nodiscard]] std::vector<std::string> unused() const;
    // The recorded requests not used (yet), in the capture's order.
    [[nodiscard]] std::vector<const exchange*> unused_exchanges() const;
    // The recorded requests add up: recorded() == used() + unused().size(),
    // and used() == matched() + changed() + out_of_order().
    [[nodiscard]] std::size_t recorded() const { return recorded_.exchanges.size(); }
    [[nodiscard]] std::size_t used() const;
    // Recorded requests whose place a changed request took (strict order:
    // the same function, opcode and kind, other bytes); each is also one
    // of mismatches().
    [[nodiscard]] std::size_t changed() const { return changed_; }
    // Strict order: recorded requests that a request sent early matched
    // (answered NO_MATCH all the same; each is one of mismatches()).
    [[nodiscard]] std::size_t out_of_order() const { return out_of_order_; }
    [[nodiscard]] std::size_t matched() const { return used() - changed_ - out_of_order_; }
    // Requests that matched no recorded one (the changed ones among them),
    // and receives that none was left for.
    [[nodiscard]] std::size_t not_in_capture() const { return not_in_capture_; }
    [[nodiscard]] std::size_t receives_missing() const { return receives_missing_; }
    // The recorded packet where the first request diverged (strict order:
    // the one expected next; content order: the nearest recorded one);
    // nullopt while none has, or when it lay past the capture's end.
    [[nodiscard]] std::optional<std::uint32_t> first_divergence() const { return first_divergence_; }
    [[nodiscard]] order replay_order() const { return order_; }

private:
    void diverged_at(std::optional<std::size_t> recorded_index);
    bool sent_early(const request& now);

    capture recorded_;
    order order_;
    std::vector<bool> used_;
    std::vector<bool> received_;
    std::size_t next_ = 0;  // strict order: the next recorded request expected
    std::size_t changed_ = 0;
    std::size_t out_of_order_ = 0;
    std::size_t not_in_capture_ = 0;
    std::size_t receives_missing_ = 0;
    bool diverged_ = false;
    std::optional<std::uint32_t> first_divergence_;
    std::vector<std::string> mismatches_;
};

// ---- The one replay report ---------------------------------------------
//
// snmpd-replay check, the stand-in's report file, snmpd-simd's report (and
// so snmpd-simctl replay and snmpd_sim) all say a replay in this one text:
// each divergence once ("mismatch:" and its indented lines, "unused:"),
// what followed the first divergence in one line, then the counts, which
// add up, and the verdict ("no divergence" or "diverged: ...").

struct report_counts {
    std::size_t recorded = 0;
    std::size_t matched = 0;
    std::size_t changed = 0;
    std::size_t out_of_order = 0;
    std::size_t not_sent = 0;
    std::size_t not_in_capture = 0;  // requests, the changed ones among them
    std::size_t receives = 0;        // receives not in the capture
    [[nodiscard]] bool adds_up() const { return matched + changed + out_of_order + not_sent == recorded; }
    [[nodiscard]] bool diverged() const {
        return not_in_capture != 0 || out_of_order != 0 || receives != 0 || not_sent != 0;
    }
};

report_counts counts_of(const session& s);
// The report of a session so far.
std::string format_report(const session& s);
// The counts of a report that format_report wrote (its count and verdict
// lines); nullopt when the text holds none, or they do not agree.
std::optional<report_counts> read_report_counts(const std::string& report);

}  // namespace mts_replay
