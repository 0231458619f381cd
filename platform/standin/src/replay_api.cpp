// The stand-in's replay of a capture: starting and ending it, its report,
// and the replay that the environment asks for before main.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mts_standin.hpp"
#include "replay.hpp"
#include "safe_file.hpp"
#include "standin_state.hpp"

namespace mts_standin {
namespace {

static_assert(REPLAY_NO_MATCH == mts_replay::NO_MATCH);
static_assert(static_cast<int>(replay_order::strict) == static_cast<int>(mts_replay::order::strict) &&
              static_cast<int>(replay_order::content) == static_cast<int>(mts_replay::order::content));

// Exit status of a program whose capture the environment named and that
// was refused.
constexpr int REFUSED_EXIT = 125;

void start(mts_replay::capture recorded, replay_order order, detail::replay_mode::mismatch_hook hook = nullptr) {
    detail::state& s = detail::the_state();
    std::lock_guard lock(s.mutex);
    s.replay = std::make_unique<detail::replay_mode>(std::move(recorded), static_cast<mts_replay::order>(order),
                                                     s.simulated, s.messages, hook);
}

// The report of a session (caller holds the mutex).
replay_report report_of(const mts_replay::session& session) {
    replay_report out;
    out.active = true;
    out.recorded = session.recorded();
    out.used = session.used();
    out.matched = session.matched();
    out.changed = session.changed();
    out.out_of_order = session.out_of_order();
    out.mismatches = session.mismatches();
    out.unused = session.unused();
    return out;
}

// The replay the environment asked for: the report file it named, read
// once in the library's constructor (before main and its threads), and
// whether that file was refused (said once; the report then goes to
// stderr).
struct environment_replay {
    std::string report;
    bool report_refused = false;
};

environment_replay& from_environment() {
    static environment_replay e;
    return e;
}

// The report file, or null.
const char* report_path() {
    const std::string& path = from_environment().report;
    return path.empty() ? nullptr : path.c_str();
}

bool refused(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
}

// The report file MTS_STANDIN_REPLAY_REPORT names: the one replay report
// (mts_replay::format_report), or a line "error: ..." when the replay was
// refused. The path comes from the environment: it is opened as every
// output of the host tools is (never through a symbolic link, never
// another user's file, never a FIFO, created 0600). False when it was
// refused.
bool write_report(const char* path, const std::string& text) {
    if (from_environment().report_refused) return false;
    snmpd::host::file_refusal why{};
    const int fd = snmpd::host::open_output_file(path, snmpd::host::output_mode::truncate, &why);
    std::FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
        if (fd >= 0) close(fd);
        (void)std::fprintf(stderr, "mts_standin: replay: cannot write the report %s: %s\n", path,
                           fd >= 0 ? "out of memory" : why.reason);
        from_environment().report_refused = true;
        return false;
    }
    (void)std::fputs(text.c_str(), f);
    (void)std::fclose(f);
    return true;
}

// The report of the replay on now, empty when none is.
std::string report_text() {
    detail::state& s = detail::the_state();
    std::lock_guard lock(s.mutex);
    return s.replay ? mts_replay::format_report(s.replay->session()) : std::string();
}

// A mismatch while the environment's report file is in use: the file is
// written again with it, so that the mismatch is said once (by whoever
// reads the report) and a program that never reaches its exit still
// leaves it; stderr when the file was refused. Called with the mutex held.
void report_mismatch_to_file(const mts_replay::session& session) {
    if (const char* path = report_path(); path != nullptr && !from_environment().report_refused) {
        if (write_report(path, mts_replay::format_report(session))) return;
    }
    (void)std::fprintf(stderr, "mts_standin: replay: %s", session.mismatches().back().c_str());
    static_cast<void>(std::fflush(stderr));
}

void report_at_exit() {
    const replay_report report = replay_status();
    if (!report.active) return;
    if (const char* path = report_path(); path != nullptr) {
        if (write_report(path, report_text())) return;
    }
    for (const std::string& u : report.unused)
        (void)std::fprintf(stderr, "mts_standin: replay: recorded request never sent: %s\n", u.c_str());
}

__attribute__((constructor)) void replay_from_environment() {
    const char* path = std::getenv("MTS_STANDIN_REPLAY");
    if (path == nullptr || *path == '\0') return;
    if (const char* report = std::getenv("MTS_STANDIN_REPLAY_REPORT")) from_environment().report = report;
    const char* order_name = std::getenv("MTS_STANDIN_REPLAY_ORDER");
    replay_order order = replay_order::strict;
    std::string error;
    if (order_name != nullptr && *order_name != '\0' && std::strcmp(order_name, "strict") != 0) {
        if (std::strcmp(order_name, "content") == 0)
            order = replay_order::content;
        else
            error = std::string("MTS_STANDIN_REPLAY_ORDER is neither strict nor content: ") + order_name;
    }
    mts_replay::capture recorded;
    if (error.empty() && mts_replay::load_capture(path, recorded, error)) {
        const char* report = report_path();
        start(std::move(recorded), order, report != nullptr ? report_mismatch_to_file : nullptr);
        // A first report at once: a program that never reaches its exit
        // (a crash) still leaves proof that it replayed, and what it had.
        if (report != nullptr) static_cast<void>(write_report(report, report_text()));
        static_cast<void>(std::atexit(report_at_exit));
        return;
    }
    (void)std::fprintf(stderr, "mts_standin: replay refused: %s\n", error.c_str());
    if (const char* report = report_path()) static_cast<void>(write_report(report, "error: " + error + "\n"));
    (void)std::fflush(nullptr);
    std::_Exit(REFUSED_EXIT);
}

}  // namespace

bool replay(const std::string& path, replay_order order, std::string* error) {
    mts_replay::capture recorded;
    std::string why;
    if (!mts_replay::load_capture(path.c_str(), recorded, why)) return refused(error, why);
    start(std::move(recorded), order);
    return true;
}

bool replay(const bytes& capture, replay_order order, std::string* error) {
    mts_replay::capture recorded;
    std::string why;
    if (!mts_replay::read_capture(capture.data(), capture.size(), recorded, why)) return refused(error, why);
    start(std::move(recorded), order);
    return true;
}

void replay_stop() {
    detail::state& s = detail::the_state();
    std::lock_guard lock(s.mutex);
    s.replay.reset();
}

replay_report replay_status() {
    detail::state& s = detail::the_state();
    std::lock_guard lock(s.mutex);
    if (!s.replay) return {};
    return report_of(s.replay->session());
}

}  // namespace mts_standin
