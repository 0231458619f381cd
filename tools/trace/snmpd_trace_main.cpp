// snmpd-trace: runs a command with libsnmpd_trace.so preloaded, the way
// ltrace or strace are used. Its options are made from the tracer's table
// of formats (trace_formats.hpp); the command line follows the host
// programs' rules (command_line.hpp).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "trace_formats.hpp"

#ifndef SNMPD_TRACE_BIN_TO_LIB
#define SNMPD_TRACE_BIN_TO_LIB "../lib"
#endif

namespace {

using namespace snmpd;
using trace::format_entry;

constexpr std::string_view program = "snmpd-trace";
constexpr char tracer_name[] = "libsnmpd_trace.so";

// Exit statuses of its own; otherwise the command's.
constexpr int exit_cannot_run = 126;
constexpr int exit_not_found = 127;

// The options that are not formats.
struct plain_option {
    const char* name;
    const char* argument;  // null: none
    const char* help;
};
constexpr plain_option plain_options[] = {
    {"--children", nullptr, "trace the processes COMMAND starts and forks too"},
    {"--output", "FILE", "write text or JSON lines to FILE (default: standard error)"},
    {"--help", nullptr, "print this help and exit"},
    {"--version", nullptr, "print the version and exit"},
};

void print_help() {
    std::printf("Usage: %.*s [OPTION]... [--] COMMAND [ARGS]...\n", static_cast<int>(program.size()),
                program.data());
    std::printf(
        "Run COMMAND with the transport tracer preloaded; its calls are traced as text\n"
        "lines on standard error unless an option says otherwise.\n\nFormats:\n");
    for (const format_entry& f : trace::formats) {
        const std::string option = std::string("--") + f.name + (f.needs_file ? " FILE" : "");
        std::printf("  %-22s %s%s\n", option.c_str(), f.what, f.needs_file ? ", to FILE" : "");
    }
    std::printf("\nOptions:\n");
    for (const plain_option& o : plain_options) {
        const std::string option =
            std::string(o.name) + (o.argument != nullptr ? std::string(" ") + o.argument : "");
        std::printf("  %-22s %s\n", option.c_str(), o.help);
    }
    std::printf(
        "\nWith no format option, SNMPD_TRACE_FORMAT names the format (one of the above).\n"
        "A timeline is one file per process: FILE for COMMAND, FILE.PID for each other\n"
        "process with --children. The tracer is found beside this program, in its\n"
        "installation's library folder, or at SNMPD_TRACE_LIBRARY.\n"
        "\nExit status:\n"
        "  COMMAND's own exit status, or\n"
        "  2    a usage error (an unknown option or format, a missing FILE)\n"
        "  126  COMMAND could not be run\n"
        "  127  COMMAND or the tracer was not found\n"
        "\nSee " SNMPD_CLIENT_DOC_DIR "/tracing.md.\n");
}

bool readable(const char* path) { return access(path, R_OK) == 0; }

// The tracer's path; empty when none is found.
std::string find_tracer() {
    const char* given = std::getenv("SNMPD_TRACE_LIBRARY");
    if (given != nullptr && *given != '\0') return given;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    self[n] = '\0';
    std::string folder(self);
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return {};
    folder.resize(slash);
    for (const std::string& candidate :
         {folder + "/" + tracer_name, folder + "/" SNMPD_TRACE_BIN_TO_LIB "/" + tracer_name})
        if (readable(candidate.c_str())) return candidate;
    return {};
}

// The option names, for the closest one to a word that is none; they
// live as long as the program.
std::vector<std::string_view> option_names() {
    static std::vector<std::string> formats;
    formats.clear();
    std::transform(std::begin(trace::formats), std::end(trace::formats), std::back_inserter(formats),
                   [](const format_entry& f) { return std::string("--") + f.name; });
    std::vector<std::string_view> names(formats.begin(), formats.end());
    std::transform(std::begin(plain_options), std::end(plain_options), std::back_inserter(names),
                   [](const plain_option& o) { return std::string_view(o.name); });
    return names;
}

std::vector<std::string_view> format_names() {
    std::vector<std::string_view> names;
    std::transform(std::begin(trace::formats), std::end(trace::formats), std::back_inserter(names),
                   [](const format_entry& f) { return std::string_view(f.name); });
    return names;
}

struct settings {
    const format_entry* format = nullptr;
    std::string format_option;  // the option that chose it
    const char* output = nullptr;
    bool children = false;
};

// One argument being read: the option's name, its value when given as
// NAME=VALUE, and where the next argument is.
struct argument {
    int argc;
    char** argv;
    int i;
    std::string name;
    const char* value;
};

// The option's value: after '=', or the next argument. Null after a usage
// error, with its exit status in *status.
const char* take_value(argument& a, const char* what, int* status) {
    if (a.value != nullptr) return a.value;
    if (a.i + 1 < a.argc) return a.argv[++a.i];
    *status = host::usage_error(program, "option '" + a.name + "' needs " + what);
    return nullptr;
}

bool no_value(const argument& a, int* status) {
    if (a.value == nullptr) return true;
    *status = host::usage_error(program, "option '" + a.name + "' takes no value");
    return false;
}

// A format's option: --json, --pcap FILE, ...
bool format_option(argument& a, const format_entry* f, settings& s, int* status) {
    if (s.format != nullptr) {
        *status = host::usage_error(program, s.format_option + " and " + a.name + ": one format at a time");
        return false;
    }
    s.format = f;
    s.format_option = a.name;
    if (!f->needs_file) return no_value(a, status);
    s.output = take_value(a, "a FILE", status);
    return s.output != nullptr;
}

// Reads the option at argv[i] (and its value); the index of the next
// argument, or -1 with the exit status in *status (--help and --version
// end the program too).
int parse_option(int argc, char** argv, int i, settings& s, int* status) {
    const std::string_view arg = argv[i];
    const std::size_t eq = arg.find('=');
    argument a{argc, argv, i, std::string(arg.substr(0, eq)),
               eq != std::string_view::npos ? argv[i] + eq + 1 : nullptr};
    bool ok = false;
    if (a.name == "--help" || a.name == "--version") {
        if (!no_value(a, status)) return -1;
        *status = a.name == "--help" ? (print_help(), host::exit_ok) : host::print_version(program);
        return -1;
    }
    if (a.name == "--children") {
        ok = no_value(a, status);
        s.children = true;
    } else if (a.name == "--output") {
        s.output = take_value(a, "a FILE", status);
        ok = s.output != nullptr;
    } else if (const format_entry* f =
                   a.name.rfind("--", 0) == 0 ? trace::find_format(a.name.c_str() + 2) : nullptr) {
        ok = format_option(a, f, s, status);
    } else {
        const std::vector<std::string_view> names = option_names();
        *status = host::unknown_name_error(program, "option", a.name, names);
    }
    return ok ? a.i + 1 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    settings s;
    int i = 1;
    while (i < argc) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.empty() || arg[0] != '-') break;  // the command
        int status = 0;
        i = parse_option(argc, argv, i, s, &status);
        if (i < 0) return status;
    }
    if (i >= argc) return host::usage_error(program, "no COMMAND to run");
    if (s.format == nullptr) {
        // The environment's format, checked here as the tracer would.
        const char* given = std::getenv("SNMPD_TRACE_FORMAT");
        s.format = trace::find_format(given != nullptr && *given != '\0' ? given : "text");
        if (s.format == nullptr) {
            const std::vector<std::string_view> names = format_names();
            return host::unknown_name_error(program, "SNMPD_TRACE_FORMAT", given, names);
        }
        s.format_option = std::string("SNMPD_TRACE_FORMAT=") + s.format->name;
    }
    if (s.format->needs_file && s.output == nullptr)
        return host::usage_error(program, s.format_option + " needs a FILE (--output FILE)");

    const std::string tracer = find_tracer();
    if (tracer.empty()) {
        (void)std::fprintf(stderr, "%s: %s not found (set SNMPD_TRACE_LIBRARY)\n", program.data(), tracer_name);
        return exit_not_found;
    }
    // The command is traced: the process this one becomes by exec.
    const std::string own_pid = std::to_string(static_cast<long>(getpid()));
    // The tracer goes first, so that it sits between the program and any
    // other preloaded library.
    const char* preload = std::getenv("LD_PRELOAD");
    const std::string value = preload != nullptr && *preload != '\0' ? tracer + ":" + preload : tracer;
    if (setenv("LD_PRELOAD", value.c_str(), 1) != 0 ||
        setenv("SNMPD_TRACE", s.output != nullptr ? s.output : "stderr", 1) != 0 ||
        setenv("SNMPD_TRACE_FORMAT", s.format->name, 1) != 0 ||
        (s.children ? setenv("SNMPD_TRACE_CHILDREN", "1", 1) : unsetenv("SNMPD_TRACE_CHILDREN")) != 0 ||
        setenv("SNMPD_TRACE_PID", own_pid.c_str(), 1) != 0) {
        std::perror("snmpd-trace: setenv");
        return exit_not_found;
    }
    execvp(argv[i], argv + i);
    const int error = errno;
    (void)std::fprintf(stderr, "%s: cannot run %s: %s\n", program.data(), argv[i], std::strerror(error));
    return error == ENOENT ? exit_not_found : exit_cannot_run;
}
