// Matching requests against a capture, and the reports of what differs.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "replay.hpp"

namespace mts_replay {
namespace {

namespace dec = snmpd::decode;

// Decides which recorded request answers one sent now, and words the report when none does. A
// session keeps a used mark for each recorded exchange and receive; strict order adds a position
// that moves forward through the exchanges, while content order searches the unused ones. A
// request without an answer is compared with a recorded one, chosen by position or by a score, and
// their differences are listed by decoded field, or by byte offset when no field tells them apart.
// Comparing and printing both work on payload copies with the password fields zeroed.
constexpr std::size_t TEXT_SIZE = 2048;

// The payload with its password fields zeroed, as a capture holds it.
bytes without_secrets(const request& r) {
    // Works on a copy, so the request itself keeps its bytes. Applying this to both sides of a
    // comparison makes password bytes equal whatever was sent.
    bytes b = r.payload;
    dec::byte_range ranges[dec::MAX_SECRET_RANGES];
    const std::size_t n = secret_ranges(r, ranges);
    for (std::size_t i = 0; i < n; ++i) std::memset(b.data() + ranges[i].offset, 0, ranges[i].size);
    return b;
}

void append_number(dec::text_buffer& out, std::uint32_t v, const char* name) {
    dec::append_unsigned(out, v);
    if (name != nullptr) {
        dec::append(out, " ");
        dec::append(out, name);
    }
}

void append_value(dec::text_buffer& out, const dec::field& f) {
    switch (f.type) {
        case dec::value_type::number: dec::append_unsigned(out, f.number); return;
        case dec::value_type::string: dec::append_quoted_text(out, f.data, f.size); return;
        case dec::value_type::masked: dec::append(out, "***"); return;
        case dec::value_type::bytes:
            for (std::uint32_t i = 0; i < f.size; ++i) {
                static const char hex[] = "0123456789abcdef";
                // Two digits a byte, high half first: 0x3f is written as "3f".
                const char two[2] = {hex[f.data[i] >> 4], hex[f.data[i] & 15]};
                dec::append(out, two, 2);
            }
            return;
    }
}

bool same_value(const dec::field& a, const dec::field& b) {
    if (a.type != b.type) return false;
    // Masked fields count as equal whatever they hold, so a password that differs never yields a
    // difference line.
    if (a.type == dec::value_type::masked) return true;
    if (a.type == dec::value_type::number) return a.number == b.number;
    // The size test comes first so that memcmp reads no more than both fields hold, and it is not
    // called at all for empty ones.
    return a.size == b.size && (a.size == 0 || std::memcmp(a.data, b.data, a.size) == 0);
}

const dec::field* field_named(const dec::record& r, const char* name) {
    for (std::size_t i = 0; i < r.count; ++i)
        if (std::strcmp(r.item[i].name, name) == 0) return &r.item[i];
    return nullptr;
}

// The payload is passed apart from the request so that callers can hand in the zeroed copy instead
// of r.payload.
void decode(const request& r, const bytes& payload, dec::record& out) {
    dec::decode_request(r.function, r.opcode, r.kind, payload.data(), payload.size(), out);
}

std::string text_of(const dec::text_buffer& t) { return {t.data, t.length}; }

// How near a recorded request is to `now`: the same opcode counts most,
// then the same kind, then how many payload bytes are equal.
std::int64_t nearness(const request& now, const request& rec) {
    // A negative score marks another function; nearest_of starts its best at -1 and wants more, so
    // such a request is never chosen.
    if (now.function != rec.function) return -1;
    const bytes a = without_secrets(now);
    const bytes b = without_secrets(rec);
    // The weights keep the criteria apart: with the same opcode, another kind and no equal bytes
    // the score is 2^40, which still beats another opcode with the same kind and 100 equal bytes,
    // 2^32 + 100.
    std::int64_t score = (now.opcode == rec.opcode ? std::int64_t{1} << 40 : 0) +
                         (now.kind == rec.kind ? std::int64_t{1} << 32 : 0);
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) score += a[i] == b[i] ? 1 : 0;
    if (now.function == transport_fn::sysmgr_heartbeat && now.heartbeat_arg == rec.heartbeat_arg) score += 1;
    return score;
}

// The recorded request nearest to `now` (the first of equals), skipping
// those `skip` marks; nullopt when none of its function is left.
std::optional<std::size_t> nearest_of(const std::vector<exchange>& all, const request& now,
                                      const std::vector<bool>* skip) {
    std::optional<std::size_t> nearest;
    std::int64_t best = -1;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (skip != nullptr && (*skip)[i]) continue;
        const std::int64_t score = nearness(now, all[i].sent);
        // Strictly greater, so of several equal scores the earliest recorded request stays.
        if (score > best) {
            best = score;
            nearest = i;
        }
    }
    return nearest;
}

// The report of a request that matched nothing: it, the nearest recorded
// one under `label`, and their differences a line each.
std::string mismatch_text(const request& now, const exchange* near, const char* label) {
    std::string report = "request not in the capture: " + describe(now) + "\n";
    if (near == nullptr) return report + "  the capture holds no request of this function\n";
    char head[96];
    (void)std::snprintf(head, sizeof head, "  %s (packet %u): ", label, static_cast<unsigned>(near->packet));
    report += head + describe(near->sent) + "\n";
    const std::string diff = differences(now, near->sent);
    // Each difference line ends in a newline, so the search finds one every time round. The text
    // is empty when the nearest request is an already used one equal to this one, and then no line
    // follows.
    for (std::size_t start = 0; start < diff.size();) {
        const std::size_t end = diff.find('\n', start);
        report += "    " + diff.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return report;
}

}  // namespace

std::size_t secret_ranges(const request& r, dec::byte_range (&out)[dec::MAX_SECRET_RANGES]) {
    // The decoder's one list, which covers a record whatever call carried it.
    return dec::secret_ranges(r.function, r.opcode, r.payload.size(), out, std::size(out));
}

bool matches(const request& now, const request& recorded) {
    if (now.function != recorded.function) return false;
    // Heart-beats are settled by their argument alone; opcode, kind and payload are not looked at.
    if (now.function == transport_fn::sysmgr_heartbeat) return now.heartbeat_arg == recorded.heartbeat_arg;
    return now.opcode == recorded.opcode && now.kind == recorded.kind &&
           without_secrets(now) == without_secrets(recorded);
}

std::string describe(const request& r) {
    char storage[TEXT_SIZE];
    dec::text_buffer out;
    dec::init(out, storage, sizeof storage);
    const char* fn = dec::transport_fn_name(r.function);
    dec::append(out, fn != nullptr ? fn : "?");
    if (r.function == transport_fn::sysmgr_heartbeat) {
        dec::append(out, " arg=");
        dec::append_signed(out, r.heartbeat_arg);
        return text_of(out);
    }
    dec::append(out, " opcode=");
    append_number(out, r.opcode, dec::opcode_name(r.opcode));
    dec::append(out, " kind=");
    append_number(out, r.kind, dec::kind_name(r.kind));
    dec::append(out, " length=");
    dec::append_unsigned(out, r.payload.size());
    dec::append(out, " ");
    // Zeroed before decoding, so the password bytes never reach the text. The length printed above
    // is still that of the whole payload.
    const bytes payload = without_secrets(r);
    dec::record rec;
    decode(r, payload, rec);
    dec::render_text(rec, out);
    return text_of(out);
}

namespace {

// "name: recorded X, now Y" lines, each value put by a function.
class difference_lines {
public:
    // The buffer is started afresh for each line and its text copied into lines_ before the next
    // call reuses it. Both functions run before this returns, so callers may pass lambdas that
    // capture locals by reference.
    template <class Recorded, class Now>
    void add(const char* name, Recorded&& put_recorded, Now&& put_now) {
        dec::init(out_, storage_, sizeof storage_);
        dec::append(out_, name);
        dec::append(out_, ": recorded ");
        put_recorded(out_);
        dec::append(out_, ", now ");
        put_now(out_);
        lines_ += text_of(out_);
        lines_ += '\n';
    }
    std::string& text() { return lines_; }

private:
    std::string lines_;
    char storage_[TEXT_SIZE]{};
    dec::text_buffer out_{};
};

void put_none(dec::text_buffer& out) { dec::append(out, "none"); }

// The fields of two decoded records, by name: a record of the same type
// may hold other fields (another subcommand) or fewer of them (a record cut
// short); records of other types are named instead.
void record_differences(const dec::record& now, const dec::record& was, difference_lines& lines) {
    if (now.type == nullptr || was.type == nullptr || std::strcmp(now.type, was.type) != 0) {
        // Neither side has a record type, so nothing is added here and differences() falls back to
        // naming a byte offset.
        if (now.type == nullptr && was.type == nullptr) return;
        lines.add(
            "record", [&](dec::text_buffer& out) { dec::append(out, was.type != nullptr ? was.type : "none"); },
            [&](dec::text_buffer& out) { dec::append(out, now.type != nullptr ? now.type : "none"); });
        return;
    }
    // Two passes cover fields held by one side only. With a=1, b=2 now and a=1, c=3 recorded, this
    // one adds "b: recorded none, now 2" and the next adds "c: recorded 3, now none"; a is equal
    // and gives no line.
    for (std::size_t i = 0; i < now.count; ++i) {
        const dec::field& f = now.item[i];
        const dec::field* before = field_named(was, f.name);
        const auto put_now = [&](dec::text_buffer& out) { append_value(out, f); };
        if (before == nullptr)
            lines.add(f.name, put_none, put_now);
        else if (!same_value(f, *before))
            lines.add(
                f.name, [&](dec::text_buffer& out) { append_value(out, *before); }, put_now);
    }
    for (std::size_t i = 0; i < was.count; ++i) {
        const dec::field& before = was.item[i];
        if (field_named(now, before.name) == nullptr)
            lines.add(
                before.name, [&](dec::text_buffer& out) { append_value(out, before); }, put_none);
    }
}

}  // namespace

std::string differences(const request& now, const request& recorded) {
    difference_lines diff;
    // A reference to the text that diff collects, so the emptiness test near the end sees each
    // line added in between.
    std::string& lines = diff.text();
    if (now.function != recorded.function) {
        diff.add(
            "function",
            [&](dec::text_buffer& out) { dec::append(out, dec::transport_fn_name(recorded.function)); },
            [&](dec::text_buffer& out) { dec::append(out, dec::transport_fn_name(now.function)); });
        return lines;
    }
    if (now.function == transport_fn::sysmgr_heartbeat) {
        if (now.heartbeat_arg != recorded.heartbeat_arg)
            diff.add(
                "arg", [&](dec::text_buffer& out) { dec::append_signed(out, recorded.heartbeat_arg); },
                [&](dec::text_buffer& out) { dec::append_signed(out, now.heartbeat_arg); });
        return lines;
    }
    if (now.opcode != recorded.opcode)
        diff.add(
            "opcode",
            [&](dec::text_buffer& out) {
                append_number(out, recorded.opcode, dec::opcode_name(recorded.opcode));
            },
            [&](dec::text_buffer& out) { append_number(out, now.opcode, dec::opcode_name(now.opcode)); });
    if (now.kind != recorded.kind)
        diff.add(
            "kind",
            [&](dec::text_buffer& out) { append_number(out, recorded.kind, dec::kind_name(recorded.kind)); },
            [&](dec::text_buffer& out) { append_number(out, now.kind, dec::kind_name(now.kind)); });
    const bytes a = without_secrets(now);
    const bytes b = without_secrets(recorded);
    if (a.size() != b.size())
        diff.add(
            "length", [&](dec::text_buffer& out) { dec::append_unsigned(out, b.size()); },
            [&](dec::text_buffer& out) { dec::append_unsigned(out, a.size()); });
    dec::record ra{};
    dec::record rb{};
    decode(now, a, ra);
    decode(recorded, b, rb);
    record_differences(ra, rb, diff);
    // Different sizes have already produced a length line, so here both payloads are equally long
    // and the loop stops at a real difference: 01 02 03 against 01 02 07 gives offset 2.
    if (lines.empty() && a != b) {
        // The decoded fields agree (or there are none): name the first byte.
        std::size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
        char text[96];
        (void)std::snprintf(text, sizeof text, "bytes from offset %zu differ\n", i);
        lines += text;
    }
    return lines;
}

// The marks are sized from recorded_, not from the parameter, which has been moved from by then.
// This relies on recorded_ being declared before used_ and received_, because members are
// initialised in the order of their declaration.
session::session(capture recorded, order o)
    : recorded_(std::move(recorded)),
      order_(o),
      used_(recorded_.exchanges.size(), false),
      received_(recorded_.receives.size(), false) {}

std::size_t session::used() const { return static_cast<std::size_t>(std::ranges::count(used_, true)); }

// The separate flag is needed because the first divergence may have no packet. It then stays
// nullopt, and a later divergence that does have one cannot pass for the first.
void session::diverged_at(std::optional<std::size_t> recorded_index) {
    if (diverged_) return;
    diverged_ = true;
    if (recorded_index) first_divergence_ = recorded_.exchanges[*recorded_index].packet;
}

// A request that a later recorded one matches was sent early: said once,
// with the way to pass it, and that recorded request is taken so that it is
// not reported again as not sent. It still gets no recorded answer: in
// strict order the order is what is checked.
bool session::sent_early(const request& now) {
    const auto& all = recorded_.exchanges;
    // Starts after next_, which answer() has already tried. If next_ is at or past the last
    // exchange, the loop does not run, so all[next_] below is a valid element.
    for (std::size_t i = next_ + 1; i < all.size(); ++i) {
        if (used_[i] || !matches(now, all[i].sent)) continue;
        // Counts only the unused requests that were jumped over. With packets 1 to 4 recorded, 1
        // expected and 4 sent, this is 3; had packet 2 already been taken early, it would be 2.
        const auto early =
            static_cast<std::size_t>(std::count(used_.begin() + static_cast<std::ptrdiff_t>(next_),
                                                used_.begin() + static_cast<std::ptrdiff_t>(i), false));
        used_[i] = true;
        ++out_of_order_;
        // The divergence is placed at the request that was expected, not at the later one that
        // matched. next_ does not move, so the expected request can still be answered afterwards.
        diverged_at(next_);
        char line[192];
        (void)std::snprintf(line, sizeof line,
                            "  packet %u, sent %zu request%s early (expected next: packet %u); `--order content` "
                            "matches it\n",
                            static_cast<unsigned>(all[i].packet), early, early == 1 ? "" : "s",
                            static_cast<unsigned>(all[next_].packet));
        mismatches_.push_back("request sent out of order: " + describe(now) + "\n" + line);
        return true;
    }
    return false;
}

// Strict order tries the expected request, then a later one sent early, and only then counts a
// mismatch, so an early request adds to out_of_order_ and not to not_in_capture_. Content order
// takes the first unused match. The pointer returned leads into recorded_, which no method changes
// after construction.
const exchange* session::answer(const request& now) {
    const auto& all = recorded_.exchanges;
    std::optional<std::size_t> nearest;
    if (order_ == order::strict) {
        // Requests matched early (below) are passed over when their turn comes.
        while (next_ < all.size() && used_[next_]) ++next_;
        if (next_ < all.size() && matches(now, all[next_].sent)) {
            used_[next_] = true;
            return &all[next_++];
        }
        if (next_ < all.size()) nearest = next_;
        if (sent_early(now)) return nullptr;
    } else {
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (!used_[i] && matches(now, all[i].sent)) {
                used_[i] = true;
                return &all[i];
            }
        }
        nearest = nearest_of(all, now, &used_);
    }
    ++not_in_capture_;
    diverged_at(nearest);
    // Nothing left to match: the nearest of those already used.
    const bool all_used = !nearest;
    // Searched only after diverged_at() has run: a request that was already answered is useful to
    // show beside this one, but it is not the place where the replay diverged. It stays null if
    // the capture has no request of this function.
    if (all_used) nearest = nearest_of(all, now, nullptr);
    const char* label = all_used                  ? "nearest recorded, already used"
                        : order_ == order::strict ? "expected next"
                                                  : "nearest recorded";
    mismatches_.push_back(mismatch_text(now, nearest ? &all[*nearest] : nullptr, label));
    // Strict order: a changed request (same function, opcode and kind)
    // takes the place of the recorded one, so that the requests after it
    // still line up; any other is taken as one sent in addition.
    if (nearest && order_ == order::strict && !all_used && all[*nearest].sent.function == now.function &&
        all[*nearest].sent.opcode == now.opcode && all[*nearest].sent.kind == now.kind) {
        // With A, B, C recorded, sending A, a changed B and C uses all three: 2 matched and 1
        // changed. Sending A, X, B, C, where X has another opcode, leaves next_ on B, so all 3
        // match and X is counted only as not in the capture.
        used_[*nearest] = true;
        ++changed_;
        ++next_;
    }
    return nullptr;
}

// Receives may be taken out of their recorded order in either replay mode. A miss is counted and
// reported but leaves first_divergence_ alone, since that speaks of requests.
const receive* session::take_receive(std::uint32_t handle, std::uint32_t token) {
    const auto& all = recorded_.receives;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (received_[i]) continue;
        // A token other than 0 decides alone, and the handle is then not compared. With token 0
        // the first unused receive on the handle is taken, whatever its token.
        if (token != 0 ? all[i].token == token : all[i].handle == handle) {
            received_[i] = true;
            return &all[i];
        }
    }
    ++receives_missing_;
    char report[160];
    (void)std::snprintf(report, sizeof report, "receive not in the capture: mts_recv handle=%u token=%u\n",
                        static_cast<unsigned>(handle), static_cast<unsigned>(token));
    mismatches_.emplace_back(report);
    return nullptr;
}

// The pointers lead into this session's own capture, so they must not outlive it. Walking by index
// keeps the capture's order, on which the report's packet range relies.
std::vector<const exchange*> session::unused_exchanges() const {
    std::vector<const exchange*> out;
    for (std::size_t i = 0; i < recorded_.exchanges.size(); ++i)
        if (!used_[i]) out.push_back(&recorded_.exchanges[i]);
    return out;
}

std::vector<std::string> session::unused() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < recorded_.exchanges.size(); ++i) {
        if (used_[i]) continue;
        char head[64];
        (void)std::snprintf(head, sizeof head,
                            "packet %u: ", static_cast<unsigned>(recorded_.exchanges[i].packet));
        // The description is joined to head as a string, so its length is not bound by the small
        // buffer, which holds only the packet number.
        out.push_back(head + describe(recorded_.exchanges[i].sent));
    }
    return out;
}

}  // namespace mts_replay
