/* snmpd-trace: runs a command with libsnmpd_trace.so preloaded, the way
 * ltrace or strace are used.
 *
 *   snmpd-trace [--children] [--json | --pcap FILE | --output FILE] -- COMMAND [ARGS...]
 *
 * Text lines go to standard error unless --output names a file; --pcap
 * writes a capture to FILE. The command's own process is traced
 * (SNMPD_TRACE_PID, this process's id, which the exec keeps); with
 * --children the processes it starts are too (SNMPD_TRACE_CHILDREN=1). The tracer is found beside this program
 * (the build tree) or in the library directory of its installation; the environment's SNMPD_TRACE_LIBRARY
 * overrides both. */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef SNMPD_TRACE_BIN_TO_LIB
#define SNMPD_TRACE_BIN_TO_LIB "../lib"
#endif

static const char tracer_name[] = "libsnmpd_trace.so";

static int usage(void) {
    (void)fprintf(
        stderr, "usage: snmpd-trace [--children] [--json | --pcap FILE | --output FILE] -- COMMAND [ARGS...]\n");
    return 2;
}

static int readable(const char *path) { return access(path, R_OK) == 0; }

/* The tracer's path into out (PATH_MAX bytes); 0 when none is found. */
static int find_tracer(char *out) {
    const char *given = getenv("SNMPD_TRACE_LIBRARY");
    if (given != NULL && *given != '\0') {
        const size_t length = strlen(given);
        if (length >= PATH_MAX) return 0;
        memcpy(out, given, length + 1);
        return 1;
    }
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 0;
    self[n] = '\0';
    char *slash = strrchr(self, '/');
    if (slash == NULL) return 0;
    *slash = '\0';
    if (snprintf(out, PATH_MAX, "%s/%s", self, tracer_name) < PATH_MAX && readable(out)) return 1;
    if (snprintf(out, PATH_MAX, "%s/%s/%s", self, SNMPD_TRACE_BIN_TO_LIB, tracer_name) < PATH_MAX &&
        readable(out))
        return 1;
    return 0;
}

int main(int argc, char **argv) {
    const char *format = "text";
    const char *output = "stderr";
    int children = 0;
    int i = 1;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (strcmp(argv[i], "--children") == 0) {
            children = 1;
        } else if (strcmp(argv[i], "--json") == 0) {
            format = "json";
        } else if (strcmp(argv[i], "--pcap") == 0 && i + 1 < argc) {
            format = "pcap";
            output = argv[++i];
        } else if (strcmp(argv[i], "--output") == 0 && i + 1 < argc) {
            output = argv[++i];
        } else {
            return usage();
        }
    }
    if (i >= argc) return usage();
    if (strcmp(format, "pcap") == 0 && strcmp(output, "stderr") == 0) {
        (void)fprintf(stderr, "snmpd-trace: --pcap needs a file\n");
        return 2;
    }

    char tracer[PATH_MAX];
    if (!find_tracer(tracer)) {
        (void)fprintf(stderr, "snmpd-trace: %s not found (set SNMPD_TRACE_LIBRARY)\n", tracer_name);
        return 127;
    }
    /* The command is traced: the process this one becomes by exec. */
    char own_pid[24];
    (void)snprintf(own_pid, sizeof own_pid, "%ld", (long)getpid());
    /* The tracer goes first, so that it sits between the program and any
     * other preloaded library. */
    const char *preload = getenv("LD_PRELOAD");
    char *value = NULL;
    if (preload != NULL && *preload != '\0') {
        const size_t len = strlen(tracer) + 1 + strlen(preload) + 1;
        value = malloc(len);
        if (value == NULL) return 127;
        (void)snprintf(value, len, "%s:%s", tracer, preload);
    }
    if (setenv("LD_PRELOAD", value != NULL ? value : tracer, 1) != 0 || setenv("SNMPD_TRACE", output, 1) != 0 ||
        setenv("SNMPD_TRACE_FORMAT", format, 1) != 0 ||
        (children ? setenv("SNMPD_TRACE_CHILDREN", "1", 1) : unsetenv("SNMPD_TRACE_CHILDREN")) != 0 ||
        setenv("SNMPD_TRACE_PID", own_pid, 1) != 0) {
        perror("snmpd-trace: setenv");
        free(value);
        return 127;
    }
    free(value);
    execvp(argv[i], argv + i);
    const int error = errno;
    (void)fprintf(stderr, "snmpd-trace: cannot run %s: %s\n", argv[i], strerror(error));
    return error == ENOENT ? 127 : 126;
}
