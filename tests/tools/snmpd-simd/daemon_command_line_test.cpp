// snmpd-simd's command line as a user meets it: --help and --version,
// usage errors in the GNU form with the closest name, numbers by the one
// rule, the NAME=VALUE forms of its options, and starts refused by what
// the environment passes (MTS_SIM_FAULTS, the socket activation variables)
// leaving nothing behind. Every process started here is ended by its pid.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "case_table.hpp"
#include "command_line.hpp"
#include "limits.hpp"
#include "process_fixture.hpp"

namespace snmpd_test {
namespace {

using namespace std::chrono_literals;

// Starts the real daemon binary in a child process for each case and compares its exit status and
// printed text with what is expected. Cases decided by arguments alone go through run_simd, while
// those that depend on the environment go through run_simd_with, which changes it between fork and
// exec so that the test process keeps its own. Rows of cases sit in tables walked by one loop, and
// SCOPED_TRACE names the row that failed. The one start that succeeds is followed by its listening
// line, queried with simctl and then ended with SIGTERM.
bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so even a dangling symbolic link left at the path counts as
    // existing.
    return lstat(path.c_str(), &st) == 0;
}

// snmpd-simd with args, expected to end by itself.
program_run run_simd(const std::vector<std::string>& args) {
    // The program's own path goes first because argv[0] is the program name; the options start at
    // argv[1].
    std::vector<std::string> argv{simd_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_to_end(argv);
}

// The same with the environment changed first (in the child, by fork).
std::optional<int> run_simd_with(const std::vector<std::pair<std::string, std::string>>& set,
                                 const std::vector<std::string>& unset, const std::vector<std::string>& args,
                                 bool pid_of_self, std::string* all) {
    child c = child::fork([&] {
        // NOLINTBEGIN(concurrency-mt-unsafe): a forked child has one thread
        for (const auto& [name, value] : set) setenv(name.c_str(), value.c_str(), 1);
        // Unsetting comes after setting, so a name in both lists ends up unset.
        for (const auto& name : unset) unsetenv(name.c_str());
        // By the socket activation convention the variables count only for the process whose pid
        // is in LISTEN_PID. That pid is not known before the fork, so it has to be set here and
        // cannot be a row of the table.
        if (pid_of_self) setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);  // exec keeps the pid
        // NOLINTEND(concurrency-mt-unsafe)
        std::vector<std::string> argv{simd_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        raw.reserve(argv.size() + 1);
        // The pointers refer to the strings inside argv, so argv must not change from here until
        // execv; the null pointer after them ends the list as execv requires.
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        // Refusals are written to standard error; joining the streams puts them in the one text
        // the caller searches.
        dup2(STDOUT_FILENO, STDERR_FILENO);
        execv(raw[0], raw.data());
        // Reached only when execv fails. No case expects 127, so a missing binary cannot pass for
        // a refused start.
        return 127;
    });
    *all = c.output(10s);
    return c.wait(10s);
}

// Part of an exact comparison of the whole output, so a change of wording or an extra line in the
// daemon fails every usage case.
const std::string TRY = "Try 'snmpd-simd --help' for more information.\n";

struct usage_case {
    const char* label;
    std::vector<std::string> args;
    const char* said;  // the first line, after "snmpd-simd: "
};

TEST(snmpd_simd_command_line, a_usage_error_is_one_line_and_the_try_line_exit_2) {
    // A suggestion is expected only where a known name is close: "--sokcet" and "max_conections"
    // get one, "speed" does not. The blank and the plus sign have their own rows because strtol
    // and its kin would accept both " 5" and "+5".
    const usage_case cases[] = {
        {"value_missing", {"--socket"}, "--socket needs a value"},
        {"unknown_option", {"--sokcet", "x"}, R"(unknown option "--sokcet"; did you mean "--socket"?)"},
        {"unknown_monitor_format", {"--monitor=xml"}, "unknown option \"--monitor=xml\""},
        {"order_refused", {"--order", "backwards"}, "--order is strict or content, not \"backwards\""},
        {"limit_with_a_blank",
         {"--limit", "max_connections= 5"},
         "limit max_connections: \" 5\" is not a whole number from 1 to 4096"},
        {"limit_with_a_plus",
         {"--limit=max_connections=+5"},
         "limit max_connections: \"+5\" is not a whole number from 1 to 4096"},
        {"limit_out_of_range",
         {"--limit", "max_connections=4097"},
         "limit max_connections: \"4097\" is not a whole number from 1 to 4096"},
        {"state_limit_out_of_range",
         {"--limit", "max_features=-1"},
         "limit max_features: \"-1\" is not a whole number from 0 to 4294967295"},
        {"limit_misspelt",
         {"--limit", "max_conections=5"},
         R"(unknown limit "max_conections"; did you mean "max_connections"?)"},
        {"limit_unknown", {"--limit", "speed=5"}, "unknown limit \"speed\""},
    };
    for (const usage_case& c : cases) {
        SCOPED_TRACE(c.label);
        const program_run r = run_simd(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "") << "nothing on standard output";
        EXPECT_EQ(r.all, "snmpd-simd: " + std::string(c.said) + "\n" + TRY);
    }
}

TEST(snmpd_simd_command_line, help_lists_options_bounds_commands_and_exit_statuses_and_version_contacts_nothing) {
    const program_run help = run_simd({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out, help.all) << "all of it on standard output";
    for (const char* part :
         {"Usage: snmpd-simd", "--socket PATH, --socket=PATH", "--limit NAME=VALUE, --limit=NAME",
          "Exit status:", "  2  a usage error",
          // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): the folder's path, joined on purpose
          SNMPD_CLIENT_DOC_DIR "/."})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    // Every bound with its range and what happens at it.
    for (const auto& l : snmpd_simd::LIMITS) {
        // The expected entry is built from the same table and the same wrap_text call, so line
        // breaks agree and a new limit is checked without editing this test. For max_connections
        // the range reads "1 to 4096)".
        EXPECT_NE(help.out.find("  " + std::string(l.name) + " (default " + std::to_string(l.fallback) + ", " +
                                std::to_string(l.low) + " to " + std::to_string(l.high) + ")\n      " +
                                snmpd::host::wrap_text(l.at_bound, 6, 6)),
                  std::string::npos)
            << l.name;
    }
    // The socket's directory does not exist, so an attempt to use the path would show up in the
    // exact output compared below.
    const program_run version = run_simd({"--version", "--socket", "/nonexistent/dir/sock"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.all, "snmpd-simd (snmpd-client) 1.0.0\n");
}

TEST(snmpd_simd_command_line, the_value_forms_with_an_equals_sign_are_taken_whole) {
    temp_dir dir;
    const std::string path = dir.path() + "/sock";
    // Only the first equals sign after --limit separates the option from its value; the second
    // separates name from number, so 0x10 arrives whole and is read as 16.
    child d = child::run(
        {simd_path(), "--socket=" + path, "--limit=max_call_history=0x10", "--limit=max_features=3"}, true);
    // Waiting for this line keeps simctl from connecting before the daemon listens.
    const auto line = d.line_starting("snmpd-simd: listening on ", 10s);
    ASSERT_TRUE(line.has_value()) << d.output(1s);
    EXPECT_EQ(*line, "snmpd-simd: listening on " + path);
    const auto state = simctl(path, {"state"});
    // The comma belongs to the searched text: without it a value such as 160 would match as well.
    EXPECT_NE(state.output.find("\"max_call_history\":16,"), std::string::npos) << state.output;
    EXPECT_NE(state.output.find("\"max_features\":3,"), std::string::npos) << state.output;
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait(10s), 0);
}

// Unlike in usage_case, said is any part of the output here, not the whole first line.
struct refused_start_case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::string> unset;
    bool listen_pid_self;
    int code;
    const char* said;
};

// What the environment passes is checked before anything is made at the
// path; a refused start leaves neither the socket nor its lock file.
TEST(snmpd_simd_command_line, a_start_refused_by_its_environment_leaves_nothing_behind) {
    const refused_start_case cases[] = {
        {"bad_fault_rules", {{"MTS_SIM_FAULTS", "4852:vanish"}}, {}, false, 2, "snmpd-simd: MTS_SIM_FAULTS: "},
        {"listen_fds_with_a_plus",
         {{"LISTEN_FDS", "+1"}},
         {},
         true,
         1,
         "snmpd-simd: the passed socket: LISTEN_FDS is not a count"},
        {"listen_fds_with_a_blank",
         {{"LISTEN_FDS", " 1"}},
         {},
         true,
         1,
         "snmpd-simd: the passed socket: LISTEN_FDS is not a count"},
        {"listen_fds_unset",
         {},
         {"LISTEN_FDS"},
         true,
         1,
         "snmpd-simd: the passed socket: LISTEN_FDS is not a count"},
        {"two_sockets", {{"LISTEN_FDS", "2"}}, {}, true, 1, "expected one socket, LISTEN_FDS is 2"},
    };
    for (const refused_start_case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new directory for each row, so that a file left by one case cannot be blamed on the
        // next.
        temp_dir dir;
        const std::string path = dir.path() + "/sock";
        std::string said;
        const auto code = run_simd_with(c.set, c.unset, {"--socket", path}, c.listen_pid_self, &said);
        // The result is empty if the daemon is still running after the wait, which equals no
        // expected code, so a start that was wrongly accepted fails here.
        EXPECT_EQ(code, c.code) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_FALSE(exists(path));
        EXPECT_FALSE(exists(path + ".lock"));
    }
}

}  // namespace
}  // namespace snmpd_test
