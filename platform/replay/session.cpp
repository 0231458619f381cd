// Matching requests against a capture, and the reports of what differs.
#include <cstdio>
#include <cstring>

#include "replay.hpp"

namespace mts_replay {
namespace {

namespace dec = snmpd::decode;

constexpr std::size_t TEXT_SIZE = 2048;

// The payload with its password fields zeroed, as a capture holds it.
bytes without_secrets(const request& r) {
    bytes b = r.payload;
    dec::byte_range ranges[2];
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
                const char two[2] = {hex[f.data[i] >> 4], hex[f.data[i] & 15]};
                dec::append(out, two, 2);
            }
            return;
    }
}

bool same_value(const dec::field& a, const dec::field& b) {
    if (a.type != b.type) return false;
    if (a.type == dec::value_type::masked) return true;
    if (a.type == dec::value_type::number) return a.number == b.number;
    return a.size == b.size && (a.size == 0 || std::memcmp(a.data, b.data, a.size) == 0);
}

const dec::field* field_named(const dec::record& r, const char* name) {
    for (std::size_t i = 0; i < r.count; ++i)
        if (std::strcmp(r.item[i].name, name) == 0) return &r.item[i];
    return nullptr;
}

void decode(const request& r, const bytes& payload, dec::record& out) {
    dec::decode_request(r.function, r.opcode, r.kind, payload.data(), payload.size(), out);
}

std::string text_of(const dec::text_buffer& t) { return {t.data, t.length}; }

// How near a recorded request is to `now`: the same opcode counts most,
// then the same kind, then how many payload bytes are equal.
std::int64_t nearness(const request& now, const request& rec) {
    if (now.function != rec.function) return -1;
    const bytes a = without_secrets(now);
    const bytes b = without_secrets(rec);
    std::int64_t score = (now.opcode == rec.opcode ? std::int64_t{1} << 40 : 0) +
                         (now.kind == rec.kind ? std::int64_t{1} << 32 : 0);
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) score += a[i] == b[i] ? 1 : 0;
    if (now.function == transport_fn::sysmgr_heartbeat && now.heartbeat_arg == rec.heartbeat_arg) score += 1;
    return score;
}

}  // namespace

std::size_t secret_ranges(const request& r, dec::byte_range (&out)[2]) {
    // The decoder's one list, which covers a record whatever call carried it.
    return dec::secret_ranges(r.function, r.opcode, r.payload.size(), out, 2);
}

bool matches(const request& now, const request& recorded) {
    if (now.function != recorded.function) return false;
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
    const bytes payload = without_secrets(r);
    dec::record rec;
    decode(r, payload, rec);
    dec::render_text(rec, out);
    return text_of(out);
}

std::string differences(const request& now, const request& recorded) {
    std::string lines;
    char storage[TEXT_SIZE];
    dec::text_buffer out;
    auto line = [&](const char* name, auto&& put_recorded, auto&& put_now) {
        dec::init(out, storage, sizeof storage);
        dec::append(out, name);
        dec::append(out, ": recorded ");
        put_recorded();
        dec::append(out, ", now ");
        put_now();
        lines += text_of(out);
        lines += '\n';
    };
    if (now.function != recorded.function) {
        line("function", [&] { dec::append(out, dec::transport_fn_name(recorded.function)); },
             [&] { dec::append(out, dec::transport_fn_name(now.function)); });
        return lines;
    }
    if (now.function == transport_fn::sysmgr_heartbeat) {
        if (now.heartbeat_arg != recorded.heartbeat_arg)
            line("arg", [&] { dec::append_signed(out, recorded.heartbeat_arg); },
                 [&] { dec::append_signed(out, now.heartbeat_arg); });
        return lines;
    }
    if (now.opcode != recorded.opcode)
        line("opcode", [&] { append_number(out, recorded.opcode, dec::opcode_name(recorded.opcode)); },
             [&] { append_number(out, now.opcode, dec::opcode_name(now.opcode)); });
    if (now.kind != recorded.kind)
        line("kind", [&] { append_number(out, recorded.kind, dec::kind_name(recorded.kind)); },
             [&] { append_number(out, now.kind, dec::kind_name(now.kind)); });
    const bytes a = without_secrets(now);
    const bytes b = without_secrets(recorded);
    if (a.size() != b.size())
        line("length", [&] { dec::append_unsigned(out, b.size()); }, [&] { dec::append_unsigned(out, a.size()); });
    dec::record ra{};
    dec::record rb{};
    decode(now, a, ra);
    decode(recorded, b, rb);
    if (ra.type != nullptr && rb.type != nullptr && std::strcmp(ra.type, rb.type) == 0) {
        // Fields by name: a record of the same type may hold other fields
        // (another subcommand) or fewer of them (a record cut short).
        const auto none = [&] { dec::append(out, "none"); };
        for (std::size_t i = 0; i < ra.count; ++i) {
            const dec::field& f = ra.item[i];
            const dec::field* was = field_named(rb, f.name);
            if (was == nullptr)
                line(f.name, none, [&] { append_value(out, f); });
            else if (!same_value(f, *was))
                line(f.name, [&] { append_value(out, *was); }, [&] { append_value(out, f); });
        }
        for (std::size_t i = 0; i < rb.count; ++i) {
            const dec::field& was = rb.item[i];
            if (field_named(ra, was.name) == nullptr) line(was.name, [&] { append_value(out, was); }, none);
        }
    } else if (ra.type != nullptr || rb.type != nullptr) {
        line("record", [&] { dec::append(out, rb.type != nullptr ? rb.type : "none"); },
             [&] { dec::append(out, ra.type != nullptr ? ra.type : "none"); });
    }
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

session::session(capture recorded, order o)
    : recorded_(std::move(recorded)),
      order_(o),
      used_(recorded_.exchanges.size(), false),
      received_(recorded_.receives.size(), false) {}

std::size_t session::used() const {
    std::size_t n = 0;
    for (bool u : used_) n += u ? 1 : 0;
    return n;
}

const exchange* session::answer(const request& now) {
    const auto& all = recorded_.exchanges;
    std::optional<std::size_t> nearest;
    if (order_ == order::strict) {
        if (next_ < all.size() && matches(now, all[next_].sent)) {
            used_[next_] = true;
            return &all[next_++];
        }
        if (next_ < all.size()) nearest = next_;
    } else {
        std::int64_t best = -1;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (used_[i]) continue;
            if (matches(now, all[i].sent)) {
                used_[i] = true;
                return &all[i];
            }
            const std::int64_t score = nearness(now, all[i].sent);
            if (score > best) {
                best = score;
                nearest = i;
            }
        }
    }

    std::string report = "request not in the capture: " + describe(now) + "\n";
    bool all_used = false;
    if (!nearest) {
        // Nothing left to match: the nearest of those already used.
        all_used = true;
        std::int64_t best = -1;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const std::int64_t score = nearness(now, all[i].sent);
            if (score > best) {
                best = score;
                nearest = i;
            }
        }
    }
    if (!nearest) {
        report += "  the capture holds no request of this function\n";
    } else {
        const exchange& near = all[*nearest];
        char head[96];
        (void)std::snprintf(head, sizeof head, "  %s (packet %u): ",
                      all_used                    ? "nearest recorded, already used"
                      : order_ == order::strict ? "expected next"
                                                : "nearest recorded",
                      static_cast<unsigned>(near.packet));
        report += head + describe(near.sent) + "\n";
        std::string diff = differences(now, near.sent);
        for (std::size_t start = 0; start < diff.size();) {
            const std::size_t end = diff.find('\n', start);
            report += "    " + diff.substr(start, end - start) + "\n";
            start = end + 1;
        }
        // Strict order: a changed request (same function, opcode and kind)
        // takes the place of the recorded one, so that the requests after
        // it still line up; any other is taken as one sent in addition.
        if (order_ == order::strict && !all_used && near.sent.function == now.function &&
            near.sent.opcode == now.opcode &&
            near.sent.kind == now.kind) {
            used_[*nearest] = true;
            ++changed_;
            ++next_;
        }
    }
    mismatches_.push_back(std::move(report));
    return nullptr;
}

const receive* session::take_receive(std::uint32_t handle, std::uint32_t token) {
    const auto& all = recorded_.receives;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (received_[i]) continue;
        if (token != 0 ? all[i].token == token : all[i].handle == handle) {
            received_[i] = true;
            return &all[i];
        }
    }
    char report[160];
    (void)std::snprintf(report, sizeof report, "receive not in the capture: mts_recv handle=%u token=%u\n",
                  static_cast<unsigned>(handle), static_cast<unsigned>(token));
    mismatches_.emplace_back(report);
    return nullptr;
}

std::vector<std::string> session::unused() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < recorded_.exchanges.size(); ++i) {
        if (used_[i]) continue;
        char head[64];
        (void)std::snprintf(head, sizeof head, "packet %u: ", static_cast<unsigned>(recorded_.exchanges[i].packet));
        out.push_back(head + describe(recorded_.exchanges[i].sent));
    }
    return out;
}

}  // namespace mts_replay
