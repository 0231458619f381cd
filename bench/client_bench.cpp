// Time per call of every exported function against a transport that answers
// at once, beside a baseline that does only the unavoidable work of the same
// call (baseline.cpp): zero-fill and fill a record of the same size on the
// stack, pass it to the same transport call, and take what the reply must
// give. Both sides run in alternating batches in the same benchmark, and a
// table at the end gives the ratio library / baseline and the heap
// allocations of the library's own per call.
//
// Heap allocations are counted by interposing malloc, calloc and realloc in
// this program; the transport's own (reply buffers) are counted apart and
// subtracted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "baseline.hpp"
#include "fast_transport.hpp"
#include "snmpd_client.h"

// ---- Counting allocator -----------------------------------------------------

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);

namespace {
unsigned long allocations = 0;
}

extern "C" void* malloc(std::size_t n) {
    ++allocations;
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
    ++allocations;
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t n) {
    ++allocations;
    return __libc_realloc(p, n);
}
extern "C" void free(void* p) { __libc_free(p); }

namespace {

using bench::answers;


using namespace bench::args;
// ---- Registration of the pairs -----------------------------------------------

struct pair {
    const char* name;
    std::function<void()> setup;  // the transport's answers for both sides
    std::function<std::int32_t()> library, baseline;
};

std::uint32_t token_slot, status_slot;
snmp_sys_info sys_info;
snmp_counter_cache_params params;
unsigned char change_time[8];
mts_msg parsed_reply;

void answer(std::int32_t result, std::size_t reply_size = 0, std::uint32_t payload_size = 16) {
    answers = {result, reply_size, payload_size, true};
}

std::vector<pair> pairs() {
    const auto plain = [] { answer(0); };
    return {
        {"snmp_register_feature_async_parse_reply", [] { answer(0, 0, 12); },
         [] { return snmp_register_feature_async_parse_reply(&parsed_reply, &status_slot); },
         [] { return base_parse_feature(&parsed_reply, &status_slot); }},
        {"snmp_proto_sap_map_parse_reply", [] { answer(0, 0, 12); },
         [] { return snmp_proto_sap_map_parse_reply(&parsed_reply); }, [] { return base_parse_sap(&parsed_reply); }},
        {"snmp_register_feature", plain, [] { return snmp_register_feature(handle, feature); },
         [] { return base_register_feature(handle, feature); }},
        {"snmp_register_feature_async", plain, [] { return snmp_register_feature_async(handle, feature, &token_slot); },
         [] { return base_feature_async(handle, feature, 3, false, &token_slot); }},
        {"_snmp_deregister_feature", plain,
         [] { return _snmp_deregister_feature(handle, feature, 1, &token_slot, 1); },
         [] { return base_feature_async(handle, feature, 4, true, &token_slot); }},
        {"snmp_deregister_feature", plain, [] { return snmp_deregister_feature(handle, feature); },
         [] { return base_deregister_sync(handle, feature, false); }},
        {"snmp_deregister_feature_async", plain,
         [] { return snmp_deregister_feature_async(handle, feature, &token_slot); },
         [] { return base_feature_async(handle, feature, 4, false, &token_slot); }},
        {"snmp_force_deregister_feature", plain, [] { return snmp_force_deregister_feature(handle, feature); },
         [] { return base_deregister_sync(handle, feature, true); }},
        {"snmp_force_deregister_feature_async", plain,
         [] { return snmp_force_deregister_feature_async(handle, feature, &token_slot); },
         [] { return base_feature_async(handle, feature, 4, true, &token_slot); }},
        {"snmp_register_proto_instance_sap_map", plain,
         [] { return snmp_register_proto_instance_sap_map(handle, feature, tag, 7); },
         [] { return base_sap_map_sync(handle, feature, tag, 3, 7); }},
        {"snmp_deregister_proto_instance_sap_map", plain,
         [] { return snmp_deregister_proto_instance_sap_map(handle, feature, tag); },
         [] { return base_sap_map_sync(handle, feature, tag, 4, 0); }},
        {"snmp_register_proto_sap_map_async", plain,
         [] { return snmp_register_proto_sap_map_async(handle, feature, tag, 7, &token_slot); },
         [] { return base_sap_map_async(handle, feature, tag, 3, 7, &token_slot); }},
        {"snmp_deregister_proto_sap_map_async", plain,
         [] { return snmp_deregister_proto_sap_map_async(handle, feature, tag, &token_slot); },
         [] { return base_sap_map_async(handle, feature, tag, 4, 0, &token_slot); }},
        {"snmp_load_asap_mib", plain, [] { return snmp_load_asap_mib(handle, mib); },
         [] { return base_asap_mib(handle, mib, 3); }},
        {"snmp_unload_asap_mib", plain, [] { return snmp_unload_asap_mib(handle, mib); },
         [] { return base_asap_mib(handle, mib, 4); }},
        {"snmp_get_trap_status", [] { answer(0, 848); },
         [] { return snmp_get_trap_status(handle, trap_group, trap_name, &status_slot); },
         [] { return base_trap_status(handle, trap_group, trap_name, &status_slot); }},
        {"snmp_get_sys_info", [] { answer(0, 1032); }, [] { return snmp_get_sys_info(handle, &sys_info); },
         [] { return base_get_sys_info(handle, &sys_info); }},
        {"snmp_set_sys_info", plain,
         [] {
             sys_info.info_type = 1;
             return snmp_set_sys_info(handle, &sys_info);
         },
         [] {
             sys_info.info_type = 1;
             return base_set_sys_info(handle, &sys_info);
         }},
        {"snmp_update_user_passwd", plain, [] { return snmp_update_user_passwd(handle, user, passwd1, passwd2); },
         [] { return base_update_user_passwd(handle, user, passwd1, passwd2); }},
        {"snmp_if_common_role_user_not_assigned", plain,
         [] { return snmp_if_common_role_user_not_assigned(user, handle); }, [] { return base_role_user(user, handle); }},
        {"snmpd_conf_lock_unlock_req", plain, [] { return snmpd_conf_lock_unlock_req(handle, 1, &owner); },
         [] { return base_conf_lock(handle, 1, &owner); }},
        {"snmpd_conf_lock", plain, [] { return snmpd_conf_lock(handle, &owner); },
         [] { return base_conf_lock(handle, 1, &owner); }},
        {"snmpd_conf_unlock", plain, [] { return snmpd_conf_unlock(handle, &owner); },
         [] { return base_conf_lock(handle, 0, &owner); }},
        {"snmp_get_counter_cache_params", [] { answer(0, 0, 16); },
         [] { return snmp_get_counter_cache_params(handle, &params); },
         [] { return base_direct(handle, 3180, 16, &params, true); }},
        {"snmp_get_mgmt_conf_last_change_time", [] { answer(0, 0, 8); },
         [] { return snmp_get_mgmt_conf_last_change_time(handle, change_time, sizeof change_time); },
         [] { return base_direct(handle, 1823, sizeof change_time, change_time, false); }},
    };
}

// One round: a batch of library calls and a batch of baseline calls, in
// alternating order. The fastest batch of each side over all rounds stands
// for it: the two sides are measured in the same stretch of time, so load
// from elsewhere on the machine falls on both, and only ever adds time.
constexpr int batch = 200;

double time_batch(const std::function<std::int32_t()>& f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(f());
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / batch;
}

void run_pair(benchmark::State& state, const pair& p) {
    p.setup();
    double library = 1e30, baseline = 1e30;
    unsigned long own = 0, calls = 0;
    bool library_first = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == library_first) {
                const unsigned long a0 = allocations, t0 = bench::transport_allocations;
                library = std::min(library, time_batch(p.library));
                own += (allocations - a0) - (bench::transport_allocations - t0);
                calls += batch;
            } else {
                baseline = std::min(baseline, time_batch(p.baseline));
            }
        }
        library_first = !library_first;
    }
    state.counters["library_ns"] = library;
    state.counters["baseline_ns"] = baseline;
    state.counters["ratio"] = library / baseline;
    state.counters["allocs"] = calls != 0 ? static_cast<double>(own) / static_cast<double>(calls) : 0.0;
}

// Prints the comparison table at the end.
class table_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            const auto counter = [&r](const char* name) {
                const auto it = r.counters.find(name);
                return it != r.counters.end() ? it->second.value : 0.0;
            };
            rows_.push_back({r.run_name.function_name.substr(std::strlen("pair/")), counter("library_ns"),
                             counter("baseline_ns"), counter("ratio"), counter("allocs")});
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_table() const {
        std::printf("\n%-42s %11s %11s %7s %16s\n", "function", "library ns", "baseline ns", "ratio",
                    "own allocs/call");
        for (const row& r : rows_) {
            std::printf("%-42s %11.1f %11.1f %7.3f %16.2f\n", r.name.c_str(), r.library, r.baseline, r.ratio,
                        r.allocs);
        }
    }

private:
    struct row {
        std::string name;
        double library, baseline, ratio, allocs;
    };
    std::vector<row> rows_;
};

}  // namespace

int main(int argc, char** argv) {
    // The received reply the parsers read: the fast transport gives every
    // record a payload whose status word is at offset 8.
    std::memset(&parsed_reply, 0, sizeof parsed_reply);
    const std::vector<pair> ps = pairs();
    for (const pair& p : ps) {
        // Library and baseline of one function, in alternating batches.
        benchmark::RegisterBenchmark((std::string("pair/") + p.name).c_str(),
                                     [&p](benchmark::State& st) { run_pair(st, p); });
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    table_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_table();
    benchmark::Shutdown();
    return 0;
}
