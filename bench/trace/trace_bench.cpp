// Time per call of a few exported functions, one of each exchange shape,
// against a transport that answers at once. scripts/trace_bench.sh runs it
// without the tracer, with the tracer loaded but off, and tracing in each
// format to /dev/null, and tables the difference: the tracer's overhead.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "mts_transport.h"
#include "snmpd_client.h"

namespace {

constexpr mts_handle handle = 1;

// The benchmark's loop around one call.
template <typename Call>
void each_iteration(benchmark::State& state, Call call) {
    for ([[maybe_unused]] auto _ : state) benchmark::DoNotOptimize(call());
}

void register_feature(benchmark::State& state) {  // cmi_req_resp, heart-beat
    each_iteration(state, [] { return snmp_register_feature(handle, "bench-feature"); });
}
void register_feature_async(benchmark::State& state) {  // cmi_send_request, token, drop
    std::uint32_t token = 0;
    each_iteration(state, [&] { return snmp_register_feature_async(handle, "bench-feature", &token); });
}
void get_trap_status(benchmark::State& state) {  // cmi_req_resp with an 848-byte reply buffer
    std::uint32_t status = 0;
    each_iteration(state, [&] { return snmp_get_trap_status(handle, "group", "trap", &status); });
}
void update_user_passwd(benchmark::State& state) {  // the 4832-byte record
    each_iteration(state,
                   [] { return snmp_update_user_passwd(handle, "bench-user", "Bench-Pass-1", "Bench-Pass-2"); });
}
void get_counter_cache_params(benchmark::State& state) {  // the direct query: eight transport calls
    snmp_counter_cache_params params{};
    each_iteration(state, [&] { return snmp_get_counter_cache_params(handle, &params); });
}
void parse_reply(benchmark::State& state) {  // payload get and size
    mts_msg reply{};
    std::uint32_t status = 0;
    each_iteration(state, [&] { return snmp_register_feature_async_parse_reply(&reply, &status); });
}

BENCHMARK(register_feature);
BENCHMARK(register_feature_async);
BENCHMARK(get_trap_status);
BENCHMARK(update_user_passwd);
BENCHMARK(get_counter_cache_params);
BENCHMARK(parse_reply);

}  // namespace

BENCHMARK_MAIN();
