// The one text of a replay's report, and its counts read back from it (by
// snmpd-replay from the stand-in's report file, by snmpd-simctl from the
// daemon's answer).
#include <cinttypes>
#include <cstdio>

#include "replay.hpp"

namespace mts_replay {
namespace {

// Turns the state of a session into the text of a report, and reads the counts back out of such a
// text. The writer puts the mismatches first, then the recorded requests left unsent, then a line
// of counts and a verdict. The reader scans those last two lines with the same format strings that
// printed them, so a change of wording or of the order of numbers reaches both sides at once. It
// returns nothing when the two lines contradict each other.
constexpr const char* COUNTS_FORMAT =
    "recorded: %zu = %zu matched + %zu changed + %zu out of order + %zu not sent";
constexpr const char* DIVERGED_FORMAT =
    "diverged: %zu requests not in the capture (%zu changed in place of a recorded one, %zu sent in addition), "
    "%zu sent out of order, %zu receives not in the capture, %zu recorded requests not sent";
constexpr const char* NO_DIVERGENCE = "no divergence";

std::string packet_line(const exchange& e) {
    return "packet " + std::to_string(e.packet) + ": " + describe(e.sent);
}

// The recorded requests not sent. Those after the first divergence follow
// from it (a feature that got NO_MATCH often stops or takes another path):
// one line says them, naming the first, instead of a fault each.
std::string unused_lines(const session& s) {
    const std::vector<const exchange*> unused = s.unused_exchanges();
    // Without a first divergence each unused request gets its own line. With one at packet 4 and
    // packets 2, 4 and 5 unused, packet 2 is listed alone and 4 and 5 share a line, since the test
    // includes the diverging packet itself.
    const std::optional<std::uint32_t> from = s.first_divergence();
    std::vector<const exchange*> after;
    std::string out;
    for (const exchange* e : unused) {
        if (from && e->packet >= *from)
            after.push_back(e);
        else
            out += "unused: " + packet_line(*e) + "\n";
    }
    if (after.size() == 1) out += "unused: " + packet_line(*after.front()) + "\n";
    if (after.size() > 1) {
        char head[160];
        (void)std::snprintf(head, sizeof head,
                            "unused: %zu recorded requests not sent after the mismatch at packet %" PRIu32
                            " (packets %" PRIu32 " to %" PRIu32 "), the first: ",
                            after.size(), *from, after.front()->packet, after.back()->packet);
        out += head + packet_line(*after.front()) + "\n";
    }
    return out;
}

}  // namespace

report_counts counts_of(const session& s) {
    report_counts c;
    c.recorded = s.recorded();
    c.matched = s.matched();
    c.changed = s.changed();
    c.out_of_order = s.out_of_order();
    // Everything in a session is either used or not sent, and matched is what remains of used, so
    // the four parts sum to recorded by construction.
    c.not_sent = s.recorded() - s.used();
    c.not_in_capture = s.not_in_capture();
    c.receives = s.receives_missing();
    return c;
}

std::string format_report(const session& s) {
    std::string out;
    // Each mismatch text already ends in a newline, so none is added here.
    for (const std::string& m : s.mismatches()) out += "mismatch: " + m;
    out += unused_lines(s);
    const report_counts c = counts_of(s);
    char line[512];
    (void)std::snprintf(line, sizeof line, COUNTS_FORMAT, c.recorded, c.matched, c.changed, c.out_of_order,
                        c.not_sent);
    out += line;
    out += '\n';
    if (!c.diverged()) return out + NO_DIVERGENCE + "\n";
    (void)std::snprintf(line, sizeof line, DIVERGED_FORMAT, c.not_in_capture, c.changed,
                        c.not_in_capture - c.changed, c.out_of_order, c.receives, c.not_sent);
    out += line;
    out += '\n';
    return out;
}

std::optional<report_counts> read_report_counts(const std::string& report) {
    std::optional<report_counts> found;
    bool verdict = false;
    bool diverged = false;
    for (std::size_t at = 0; at < report.size();) {
        std::size_t end = report.find('\n', at);
        if (end == std::string::npos) end = report.size();
        const std::string line = report.substr(at, end - at);
        at = end + 1;
        report_counts c;
        if (std::sscanf(line.c_str(), COUNTS_FORMAT, &c.recorded, &c.matched, &c.changed, &c.out_of_order,
                        &c.not_sent) == 5) {
            found = c;
        } else if (line == NO_DIVERGENCE) {
            verdict = true;
        } else if (found && line.rfind("diverged: ", 0) == 0) {
            std::size_t changed = 0;
            std::size_t in_addition = 0;
            std::size_t not_sent = 0;
            // Six conversions must succeed. The numbers printed in both lines must agree, for
            // example 2 not in the capture = 1 changed + 1 in addition. The out of order count
            // overwrites the one scanned before, so a differing value makes adds_up() fail below.
            verdict = diverged =
                std::sscanf(line.c_str(), DIVERGED_FORMAT, &found->not_in_capture, &changed, &in_addition,
                            &found->out_of_order, &found->receives, &not_sent) == 6 &&
                changed == found->changed && not_sent == found->not_sent &&
                in_addition + changed == found->not_in_capture;
            if (!diverged) return std::nullopt;
        }
    }
    // The verdict must be there, and say what the counts say.
    if (!found || !verdict || !found->adds_up() || found->diverged() != diverged) return std::nullopt;
    return found;
}

}  // namespace mts_replay
