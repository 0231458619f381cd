// The report page: chart, tables and list, as one HTML file.
#include "html_report.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <utility>

namespace snmpd::report {
namespace {

// The chart's geometry, in pixels.
constexpr int LEFT = 110;              // the time column
constexpr int LANE = 420;              // between two lifelines
constexpr int TOP = 56;                // below the lifelines' names
constexpr int ROW = 40;                // one call
constexpr int REQUEST_DY = 14;         // a request's arrow within its row
constexpr int ANSWER_DY = 30;          // an answer's arrow within its row
constexpr std::size_t LABEL_MAX = 60;  // an arrow's label, in characters

std::string escaped(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (const char ch : s) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += ch;
        }
    }
    return out;
}

std::string shortened(const std::string& s) {
    return s.size() <= LABEL_MAX ? s : s.substr(0, LABEL_MAX - 3) + "...";
}

std::string milliseconds(std::uint64_t ns) {
    char text[48];
    (void)std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(ns) / 1e6);
    return text;
}

std::string number(std::size_t n) { return std::to_string(n); }

// The elapsed time of a call as the tables count it: an exchange's own
// time, an asynchronous request's from its send to the end of the receive
// that took its answer; none for a request never answered.
std::optional<std::uint64_t> elapsed(const conversation& c, const call& k) {
    if (k.shape == call_shape::exchange) return k.end_ns - std::min(k.start_ns, k.end_ns);
    if (k.shape == call_shape::request && k.answer) {
        const std::uint64_t end = c.calls[*k.answer].end_ns;
        return end >= k.start_ns ? end - k.start_ns : 0;
    }
    return std::nullopt;
}

bool failed(const conversation& c, const call& k) {
    return k.failed || (k.shape == call_shape::request && k.answer && c.calls[*k.answer].failed);
}

const std::string& failed_status(const conversation& c, const call& k) {
    return k.failed || !k.answer ? k.status : c.calls[*k.answer].status;
}

bool unanswered(const call& k) { return k.shape == call_shape::request && !k.failed && !k.answer; }

std::uint64_t percentile(const std::vector<std::uint64_t>& sorted, unsigned p) {
    // Nearest rank: the smallest value at or above p percent of them.
    const std::size_t rank = (sorted.size() * p + 99) / 100;
    return sorted[rank == 0 ? 0 : rank - 1];
}

std::uint64_t earliest(const conversation& c) {
    std::uint64_t t = c.calls.empty() ? 0 : c.calls.front().start_ns;
    for (const call& k : c.calls) t = std::min(t, k.start_ns);
    return t;
}

class page {
public:
    explicit page(const conversation& c) : c_(c), t0_(earliest(c)) {
        for (const call& k : c.calls) lane_of(k.pid, k.tid);
    }

    std::string render() {
        head();
        summary();
        chart();
        functions();
        unanswered_list();
        out_ += "</body>\n</html>\n";
        return std::move(out_);
    }

private:
    std::size_t lane_of(std::uint32_t pid, std::uint32_t tid) {
        const std::uint64_t key = static_cast<std::uint64_t>(pid) << 32 | tid;
        const auto [at, added] = lanes_.try_emplace(key, order_.size());
        if (added) order_.emplace_back(pid, tid);
        return at->second;
    }
    [[nodiscard]] static int x_of(std::size_t lane) { return LEFT + 40 + static_cast<int>(lane) * LANE; }
    [[nodiscard]] int daemon_x() const { return x_of(order_.size()); }

    [[nodiscard]] std::string lane_name(std::uint32_t pid, std::uint32_t tid) const {
        const auto named =
            std::ranges::find_if(c_.names, [&](const auto& n) { return n.pid == pid && n.tid == tid; });
        if (named != c_.names.end()) return named->name + " (" + number(pid) + "/" + number(tid) + ")";
        return "pid " + number(pid) + (pid == tid ? "" : " tid " + number(tid));
    }

    void head() {
        out_ +=
            "<!DOCTYPE html>\n<html lang='en'>\n<head>\n<meta charset='utf-8'>\n"
            "<meta name='generator' content='snmpd-replay report'>\n<title>";
        out_ += escaped(c_.title) + "</title>\n<style>\n" +
                "body{font-family:sans-serif;margin:1.5em;color:#222}\n"
                "h1{font-size:1.3em}h2{font-size:1.1em;margin-top:1.5em}\n"
                ".chart{overflow:auto;border:1px solid #ccc;max-height:80vh}\n"
                "svg text{font-family:monospace;font-size:11px}\n"
                ".lifeline{stroke:#999;stroke-dasharray:4 3}\n"
                ".lane-name{font-weight:bold;font-size:12px}\n"
                ".time{fill:#666}\n"
                ".arrow line{stroke:#1f5fa8;stroke-width:1.5}\n"
                ".arrow.answer line{stroke:#2a7d2a}\n"
                ".arrow.failed line{stroke:#c0392b}\n"
                ".arrow.failed text{fill:#c0392b;font-weight:bold}\n"
                ".arrow.unanswered line{stroke:#c0392b;stroke-dasharray:6 3}\n"
                ".no-answer{fill:#c0392b;font-weight:bold}\n"
                ".join{fill:none;stroke:#8e44ad;stroke-dasharray:2 2}\n"
                "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:.2em .6em;text-align:left}\n"
                "td.n{text-align:right;font-variant-numeric:tabular-nums}\n"
                ".note{color:#8a5a00}\n"
                "</style>\n</head>\n<body>\n";
        out_ += "<h1>" + escaped(c_.title) + "</h1>\n";
    }

    void summary() {
        std::size_t requests = 0;
        std::size_t failures = 0;
        std::size_t open = 0;
        for (const call& k : c_.calls) {
            if (k.shape == call_shape::receive) continue;
            ++requests;
            failures += failed(c_, k) ? 1U : 0U;
            open += unanswered(k) ? 1U : 0U;
        }
        out_ += "<p class='summary'>" + number(requests) + " requests from " + number(order_.size()) +
                " threads, " + number(failures) + " failed, " + number(open) + " never answered; " +
                number(c_.calls.size()) + " transport calls in all.</p>\n";
        for (const std::string& n : c_.notes) out_ += "<p class='note'>" + escaped(n) + "</p>\n";
    }

    void arrow(const char* kind, bool bad, bool open, std::size_t index, int from, int to, int y,
               const std::string& label) {
        out_ += "<g class='arrow " + std::string(kind) + (bad ? " failed" : "") + (open ? " unanswered" : "") +
                "' data-call='" + number(index) + "'>";
        const int tip = to > from ? to - 2 : to + 2;
        out_ += "<line x1='" + std::to_string(from) + "' y1='" + std::to_string(y) + "' x2='" +
                std::to_string(tip) + "' y2='" + std::to_string(y) + "' marker-end='url(#head)'/>";
        const int text_x = std::min(from, to) + 8;
        out_ += "<text x='" + std::to_string(text_x) + "' y='" + std::to_string(y - 3) + "'>" +
                escaped(shortened(label)) + "</text>";
        if (open)
            out_ += "<text class='no-answer' x='" + std::to_string(std::max(from, to) + 6) + "' y='" +
                    std::to_string(y + 4) + "'>no answer</text>";
        out_ += "<title>" + escaped(label) + "</title></g>\n";
    }

    void chart() {
        const std::size_t shown = std::min(c_.calls.size(), CHART_MAX_CALLS);
        const int width = daemon_x() + LANE;
        const int height = TOP + static_cast<int>(shown) * ROW + 20;
        out_ += "<h2>Sequence chart</h2>\n";
        if (shown < c_.calls.size())
            out_ += "<p class='note'>The chart shows the first " + number(shown) + " of " +
                    number(c_.calls.size()) + " calls; the tables below count them all.</p>\n";
        out_ += "<div class='chart'><svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(width) +
                "' height='" + std::to_string(height) + "'>\n";
        out_ +=
            "<defs><marker id='head' viewBox='0 0 10 10' refX='9' refY='5' markerWidth='7' "
            "markerHeight='7' orient='auto'><path d='M0,0 L10,5 L0,10 z' fill='#444'/></marker></defs>\n";
        for (std::size_t lane = 0; lane <= order_.size(); ++lane) {
            const int x = x_of(lane);
            const std::string name =
                lane < order_.size() ? lane_name(order_[lane].first, order_[lane].second) : std::string("daemon");
            out_ += "<g class='lane'><text class='lane-name' x='" + std::to_string(x - 40) + "' y='20'>" +
                    escaped(name) + "</text><line class='lifeline' x1='" + std::to_string(x) + "' y1='28' x2='" +
                    std::to_string(x) + "' y2='" + std::to_string(height) + "'/></g>\n";
        }
        for (std::size_t i = 0; i < shown; ++i) row(i);
        out_ += "</svg></div>\n";
    }

    void row(std::size_t i) {
        const call& k = c_.calls[i];
        const int y = TOP + static_cast<int>(i) * ROW;
        const int x = x_of(lanes_.at(static_cast<std::uint64_t>(k.pid) << 32 | k.tid));
        const int dx = daemon_x();
        out_ += "<text class='time' x='4' y='" + std::to_string(y + REQUEST_DY) + "'>+" +
                milliseconds(k.start_ns - t0_) + "</text>\n";
        switch (k.shape) {
            case call_shape::exchange:
                arrow("request", false, false, i, x, dx, y + REQUEST_DY, k.function);
                arrow("answer", k.failed, false, i, dx, x, y + ANSWER_DY, k.function + " " + k.status);
                return;
            case call_shape::request:
                // A request the transport refused never reached the daemon:
                // its arrow is marked failed with the refusal.
                arrow("request", k.failed, unanswered(k), i, x, dx, y + REQUEST_DY,
                      k.failed ? k.function + " " + k.status : k.function);
                return;
            case call_shape::receive: {
                if (!k.message) {
                    // No message came (a time-out, a closed handle): no
                    // answer to draw, the receive's failure on its thread.
                    out_ += "<text class='receive-failed no-answer' data-call='" + number(i) + "' x='" +
                            std::to_string(x + 8) + "' y='" + std::to_string(y + ANSWER_DY) + "'>mts_recv " +
                            escaped(k.status) + ": no message</text>\n";
                    return;
                }
                const std::string what =
                    k.answering ? c_.calls[*k.answering].function + " " + k.status : "mts_recv " + k.status;
                arrow("answer", k.failed, false, i, dx, x, y + ANSWER_DY, what);
                if (k.answering && *k.answering < CHART_MAX_CALLS) {
                    // The answer joined to its request along the daemon's side.
                    const int from = TOP + static_cast<int>(*k.answering) * ROW + REQUEST_DY;
                    const int to = y + ANSWER_DY;
                    const int bend = dx + 24 + static_cast<int>(i % 4) * 10;
                    char path[160];
                    (void)std::snprintf(path, sizeof path, "M%d,%d C%d,%d %d,%d %d,%d", dx, from, bend, from,
                                        bend, to, dx, to);
                    out_ += "<path class='join' data-request='" + number(*k.answering) + "' data-answer='" +
                            number(i) + "' d='" + path + "'><title>token " + number(k.token) +
                            "</title></path>\n";
                }
                return;
            }
        }
    }

    void functions() {
        struct stats {
            std::size_t count = 0;
            std::map<std::string, std::size_t> failures;
            std::vector<std::uint64_t> times;
        };
        std::map<std::string, stats> by;
        for (const call& k : c_.calls) {
            if (k.shape == call_shape::receive) continue;
            stats& s = by[k.function];
            ++s.count;
            if (failed(c_, k)) ++s.failures[failed_status(c_, k)];
            if (const auto t = elapsed(c_, k)) s.times.push_back(*t);
        }
        out_ +=
            "<h2>Per function</h2>\n<table class='functions'>\n<tr><th>function</th><th>count</th>"
            "<th>failures by status</th><th>p50</th><th>p99</th><th>max</th></tr>\n";
        for (auto& [name, entry] : by) {
            stats& s = entry;
            std::ranges::sort(s.times);
            std::string failures;
            for (const auto& [status, n] : s.failures)
                failures += (failures.empty() ? "" : ", ") + escaped(status) + " &times; " + number(n);
            const auto cell = [&](unsigned p) {
                return s.times.empty() ? std::string("-")
                                       : milliseconds(p == 100 ? s.times.back() : percentile(s.times, p));
            };
            out_ += "<tr class='function'><td>" + escaped(name) + "</td><td class='n'>" + number(s.count) +
                    "</td><td>" + (failures.empty() ? "none" : failures) + "</td><td class='n'>" + cell(50) +
                    "</td><td class='n'>" + cell(99) + "</td><td class='n'>" + cell(100) + "</td></tr>\n";
        }
        out_ +=
            "</table>\n<p>Elapsed: a synchronous call's own time; an asynchronous request's from its send to "
            "the end of the receive that took its answer (requests never answered are not timed).</p>\n";
    }

    void unanswered_list() {
        std::size_t total = 0;
        std::string items;
        for (const call& k : c_.calls) {
            if (!unanswered(k)) continue;
            if (++total > UNANSWERED_LISTED) continue;
            char token[32] = "";
            if (k.token != 0) (void)std::snprintf(token, sizeof token, ", token 0x%08" PRIX32, k.token);
            items += "<li class='unanswered'>" + escaped(k.function) + token + ", " +
                     escaped(lane_name(k.pid, k.tid)) + ", at +" + milliseconds(k.start_ns - t0_) + " (" +
                     c_.source_name + " " + number(k.source) + ")</li>\n";
        }
        out_ += "<h2>Requests never answered</h2>\n";
        if (total == 0) {
            out_ += "<p class='none'>none</p>\n";
            return;
        }
        out_ += "<ul class='unanswered'>\n" + items + "</ul>\n";
        if (total > UNANSWERED_LISTED)
            out_ += "<p class='note'>and " + number(total - UNANSWERED_LISTED) + " more.</p>\n";
    }

    const conversation& c_;
    std::string out_;
    std::map<std::uint64_t, std::size_t> lanes_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order_;
    std::uint64_t t0_ = 0;
};

}  // namespace

void join_answers(conversation& c) {
    std::ranges::stable_sort(c.calls, [](const call& a, const call& b) { return a.start_ns < b.start_ns; });
    // Open requests by (pid, join), oldest first.
    std::map<std::pair<std::uint32_t, std::uint64_t>, std::vector<std::size_t>> open;
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
        call& k = c.calls[i];
        if (k.shape == call_shape::request && !k.failed && k.join != 0) {
            open[{k.pid, k.join}].push_back(i);
        } else if (k.shape == call_shape::receive && k.join != 0 && k.message) {
            const auto at = open.find({k.pid, k.join});
            if (at == open.end() || at->second.empty()) continue;
            const std::size_t r = at->second.front();
            at->second.erase(at->second.begin());
            c.calls[r].answer = i;
            k.answering = r;
        }
    }
}

std::string render_html(const conversation& c) { return page(c).render(); }

}  // namespace snmpd::report
