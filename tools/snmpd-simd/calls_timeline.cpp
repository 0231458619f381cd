/*
 * Turns the kept calls into one trace-event text. The history is walked oldest first and each call
 * goes to timeline::add, which picks the event's shape from the call's outcome and timing; the
 * finished event strings gather in memory. finish then joins them and writes the closing part from
 * the counts gathered on the way, so it has to run after the last add. Events past a fixed limit
 * are counted instead of stored.
 */
#include "calls_timeline.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "call_log.hpp"
#include "json_line.hpp"
#include "snmpd_decode.hpp"
#include "trace_events.hpp"

namespace snmpd_simd {
namespace {

namespace dec = snmpd::decode;
using sim_core::call_outcome;
using sim_core::call_record;

constexpr std::uint64_t NS_PER_US = 1000;
// A process name as /proc/PID/comm gives it (15 bytes and a newline).
constexpr std::size_t COMM_MAX = 64;

// The client's process name, when it is still there to ask; else "pid N".
std::string process_name(std::int32_t pid) {
    std::string name = "pid " + std::to_string(pid);
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return name;
    char comm[COMM_MAX];
    const ssize_t n = ::read(fd, comm, sizeof comm);
    ::close(fd);
    // A failed or empty read leaves length 0 and the name stays "pid N"; otherwise the trailing
    // newline goes, so "agent" and a newline for pid 42 gives "agent (pid 42)".
    std::size_t length = n > 0 ? static_cast<std::size_t>(n) : 0;
    while (length > 0 && (comm[length - 1] == '\n' || comm[length - 1] == '\0')) --length;
    if (length > 0) name = std::string(comm, length) + " (" + name + ")";
    return name;
}

// A call's name on the timeline: its function, else its opcode's name.
const char* call_name(const call_record& c) {
    if (const char* f = sim_core::call_function(c)) return f;
    if (const char* op = dec::opcode_name(c.opcode)) return op;
    return "request";
}

class timeline {
public:
    void add(const call_record& c, const call_history::timing& t) {
        const auto pid = static_cast<std::uint32_t>(c.pid);
        // emplace reports true only for a pid not seen before, so a track's name event is pushed
        // once, ahead of that client's first call.
        if (names_.emplace(c.pid, true).second) {
            const std::string name = process_name(c.pid);
            char storage[dec::TRACE_EVENT_MAX_BYTES];
            push(std::string(storage, dec::render_name_event(storage, sizeof storage, false, pid, pid,
                                                             name.c_str(), name.size())));
        }
        // The arrival is in microseconds and settled_after_ns in nanoseconds, so the arrival is
        // scaled first: time_us 5, settled after 1500 ns, runs from 5000 to 6500.
        const std::uint64_t ts = static_cast<std::uint64_t>(c.time_us) * NS_PER_US;
        const char* name = call_name(c);
        // Tested before the timing, because note_settled leaves the times alone for a lost call:
        // one answered earlier and then lost still carries settled_after_ns and would be drawn as
        // a finished request.
        if (c.outcome == call_outcome::lost) {
            event(c, {dec::trace_phase::instant, name, "lost", ts, 0, pid, pid, false, 0});
            unanswered(c, name, ts);
            return;
        }
        const bool ended = t.settled_after_ns >= 0;
        const auto end = ts + (ended ? static_cast<std::uint64_t>(t.settled_after_ns) : 0);
        // A call not yet settled has no end to draw, so it goes on to the open span below even
        // when it was not marked as waited.
        if (!t.waited && ended) {
            event(c, {dec::trace_phase::complete, name,
                      c.transport == dec::transport_fn::sysmgr_heartbeat ? "heartbeat" : "request", ts, end - ts,
                      pid, pid, false, 0});
            return;
        }
        // Held or delayed: an asynchronous span, by the call's number.
        const char* cat = c.outcome == call_outcome::delayed ? "delayed" : "held";
        event(c, {dec::trace_phase::async_begin, name, cat, ts, 0, pid, pid, true, c.seq});
        if (ended) {
            event(c, {dec::trace_phase::async_end, name, cat, end, 0, pid, pid, true, c.seq});
        } else {
            unanswered(c, name, ts);
        }
    }

    std::string finish() {
        std::string out = dec::TRACE_EVENTS_OPENING;
        for (std::size_t i = 0; i < events_.size(); ++i) {
            if (i != 0) out += dec::TRACE_EVENTS_SEPARATOR;
            out += events_[i];
        }
        std::vector<char> closing(dec::TRACE_EVENTS_CLOSING_MAX_BYTES);
        const dec::trace_events_summary summary{"snmpd-simd",      events_.size(), cut_,
                                                unanswered_count_, listed_.data(), listed_.size()};
        out.append(closing.data(), dec::render_closing(closing.data(), closing.size(), summary));
        return out;
    }

private:
    // Stores a finished event, or counts it in cut_ once TRACE_EVENTS_MAX are held; name events
    // take places under the same limit.
    void push(std::string e) {
        if (events_.size() >= dec::TRACE_EVENTS_MAX) {
            ++cut_;
            return;
        }
        events_.push_back(std::move(e));
    }

    void event(const call_record& c, const dec::trace_event& e) {
        char storage[dec::TRACE_EVENT_MAX_BYTES];
        dec::json_line line{};
        dec::begin_event(line, storage, sizeof storage, e);
        dec::open_object(line, "args");
        dec::member_unsigned(line, "seq", c.seq);
        dec::member_text(line, "transport", dec::transport_fn_name(c.transport));
        dec::member_unsigned(line, "token", c.token);
        const std::string_view feature = sim_core::call_feature(c);
        if (!feature.empty()) dec::member_string(line, "feature", feature.data(), feature.size());
        dec::member_text(line, "outcome", sim_core::outcome_name(c.outcome));
        if (sim_core::has_answer_status(c)) {
            dec::member_signed(line, "status", c.status);
            dec::member_text(line, "status_name", sim_core::call_status_name(c));
        } else {
            dec::member_null(line, "status");
            dec::member_null(line, "status_name");
        }
        dec::close_object(line);
        std::string text(storage, dec::finish(line));
        if (!text.empty() && text.back() == '\n') text.pop_back();
        push(text + "\n");
    }

    // Counts each unanswered call but lists only the first ones, up to the limit. A call whose
    // event was cut still counts here, since push does not report the cut.
    void unanswered(const call_record& c, const char* name, std::uint64_t ts) {
        ++unanswered_count_;
        if (listed_.size() < dec::TRACE_EVENTS_UNANSWERED_LISTED)
            listed_.push_back(
                {name, c.seq, ts, static_cast<std::uint32_t>(c.pid), static_cast<std::uint32_t>(c.pid)});
    }

    std::map<std::int32_t, bool> names_;
    std::vector<std::string> events_;
    std::uint64_t cut_ = 0;
    std::uint64_t unanswered_count_ = 0;
    std::vector<dec::trace_unanswered> listed_;
};

}  // namespace

// Calls at or below since are left out: with calls 5 to 9 kept, since 7 gives 8 and 9, and since 2
// starts at 5.
std::string calls_timeline(const call_history& history, std::uint64_t since) {
    timeline t;
    history.each_timed_since(since,
                             [&t](const call_record& c, const call_history::timing& times) { t.add(c, times); });
    return t.finish();
}

}  // namespace snmpd_simd
