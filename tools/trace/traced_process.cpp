// The process traced is the one whose id SNMPD_TRACE_PID holds: the
// wrapper sets it to its own before it execs the command; without it, the
// first process that loads the tracer with SNMPD_TRACE set records its own.
// An exec keeps the id, so a command started through taskset, env or nice
// is still the one traced; the programs it starts and the children it
// forks only forward. SNMPD_TRACE_CHILDREN=1 makes every process of the
// tree trace.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tracer.hpp"

namespace snmpd::trace {
namespace {

bool follow_children = false;
bool first_process = false;

void forked_child() {
    first_process = false;
    if (!follow_children) return __atomic_store_n(&tracing, 0, __ATOMIC_RELAXED);
    output_forked();
}

// Whether SNMPD_TRACE_PID names this process; records it when it names none.
bool recorded_as_first() {
    const auto self = static_cast<unsigned long>(getpid());
    const char* recorded = std::getenv("SNMPD_TRACE_PID");
    if (recorded != nullptr && *recorded != '\0') {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(recorded, &end, 10);
        return end != nullptr && *end == '\0' && pid == self;
    }
    char own[24];
    (void)std::snprintf(own, sizeof own, "%lu", self);  // 20 digits at most
    // Inherited by every program this one starts, which then knows it is
    // not the first; without it they would all think they were.
    return setenv("SNMPD_TRACE_PID", own, 1) == 0;
}

}  // namespace

bool traced_process() {
    const char* children = std::getenv("SNMPD_TRACE_CHILDREN");
    follow_children = children != nullptr && std::strcmp(children, "1") == 0;
    first_process = recorded_as_first();
    if (!follow_children && !first_process) return false;
    // Without the handler a forked child would trace on: no tracing then.
    return pthread_atfork(nullptr, nullptr, forked_child) == 0;
}

bool first_traced_process() { return first_process; }

}  // namespace snmpd::trace
