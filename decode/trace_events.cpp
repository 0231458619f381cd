// Trace-event JSON: each event a bounded JSON line, the closing pieced
// together from lines so that it too stays valid whatever it holds.
#include "trace_events.hpp"

#include <cstring>

namespace snmpd::decode {
namespace {

constexpr char closing_head[] = R"(],"displayTimeUnit":"ns","metadata":)";
// What a closing ends with after its last unanswered entry.
constexpr char closing_tail[] = "]}}\n";
constexpr std::size_t ENTRY_MAX_BYTES = 192;
static_assert(TRACE_EVENTS_CLOSING_MAX_BYTES >= 512 + TRACE_EVENTS_UNANSWERED_LISTED * ENTRY_MAX_BYTES);

// An id as a decimal string: the viewers read ids as strings or numbers,
// and a number past 2^53 would lose digits in JavaScript.
void member_id(json_line& line, std::uint64_t id) {
    char digits[24];
    text_buffer out{};
    init(out, digits, sizeof digits);
    append_unsigned(out, id);
    member_string(line, "id", digits, out.length);
}

// Copies `n` bytes to `storage` at `*at` when they fit before `end`.
bool put(char* storage, std::size_t end, std::size_t& at, const char* text, std::size_t n) {
    if (at > end || n > end - at) return false;
    std::memcpy(storage + at, text, n);
    at += n;
    return true;
}

}  // namespace

void begin_event(json_line& line, char* storage, std::size_t capacity, const trace_event& e) {
    begin(line, storage, capacity);
    const char ph[2] = {static_cast<char>(e.ph), '\0'};
    member_text(line, "ph", ph);
    if (e.name != nullptr) member_text(line, "name", e.name);
    if (e.cat != nullptr) member_text(line, "cat", e.cat);
    if (e.ph != trace_phase::metadata) member_thousandths(line, "ts", e.ts_ns);
    if (e.ph == trace_phase::complete) member_thousandths(line, "dur", e.dur_ns);
    member_unsigned(line, "pid", e.pid);
    member_unsigned(line, "tid", e.tid);
    if (e.has_id) member_id(line, e.id);
    if (e.ph == trace_phase::flow_finish) member_text(line, "bp", "e");
    if (e.ph == trace_phase::instant) member_text(line, "s", "t");
}

std::size_t render_name_event(char* storage, std::size_t capacity, bool thread, std::uint32_t pid,
                              std::uint32_t tid, const char* name, std::size_t length) {
    trace_event e{};
    e.ph = trace_phase::metadata;
    e.name = thread ? "thread_name" : "process_name";
    e.pid = pid;
    e.tid = tid;
    json_line line{};
    begin_event(line, storage, capacity, e);
    open_object(line, "args");
    member_string(line, "name", name, length);
    close_object(line);
    return finish(line);
}

std::size_t render_closing(char* storage, std::size_t capacity, const trace_events_summary& s) {
    const std::size_t tail = sizeof closing_tail - 1;
    if (capacity < sizeof closing_head + JSON_LINE_MIN_CAPACITY + tail + 1) {
        // Too small for metadata: the plain closing, or nothing.
        if (capacity < sizeof TRACE_EVENTS_CLOSING) return 0;
        std::memcpy(storage, TRACE_EVENTS_CLOSING, sizeof TRACE_EVENTS_CLOSING);
        return sizeof TRACE_EVENTS_CLOSING - 1;
    }
    const std::size_t end = capacity - tail - 1;  // room for the tail and the terminator
    std::size_t at = 0;
    put(storage, end, at, closing_head, sizeof closing_head - 1);

    // The counts as an object whose last "}\n" is taken back, so that the
    // list can follow inside it.
    json_line head{};
    begin(head, storage + at, end - at);
    member_text(head, "producer", s.producer);
    member_unsigned(head, "event_cap", TRACE_EVENTS_MAX);
    member_unsigned(head, "events", s.written);
    member_unsigned(head, "events_cut", s.cut);
    member_unsigned(head, "unanswered_count", s.unanswered);
    at += finish(head) - 2;
    constexpr char list_opening[] = ",\"unanswered\":[";
    if (!put(storage, end, at, list_opening, sizeof list_opening - 1)) {
        // No room for the list: the metadata ends with its counts.
        std::memcpy(storage + at, closing_tail + 1, tail);
        return at + tail - 1;
    }

    for (std::size_t i = 0; i < s.listed_count && i < TRACE_EVENTS_UNANSWERED_LISTED; ++i) {
        const trace_unanswered& u = s.listed[i];
        char entry[ENTRY_MAX_BYTES];
        json_line line{};
        begin(line, entry, sizeof entry);
        member_text(line, "name", u.name);
        member_id(line, u.id);
        member_thousandths(line, "ts", u.ts_ns);
        member_unsigned(line, "pid", u.pid);
        member_unsigned(line, "tid", u.tid);
        const std::size_t n = finish(line) - 1;  // without its newline
        const std::size_t before = at;
        if (!((i == 0 || put(storage, end, at, ",", 1)) && put(storage, end, at, entry, n))) {
            at = before;
            break;
        }
    }
    std::memcpy(storage + at, closing_tail, tail + 1);
    return at + tail;
}

}  // namespace snmpd::decode
