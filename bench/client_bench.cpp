// Time per call of every exported function against a transport that answers
// at once, beside its baseline (baseline.c): the same behaviour written the
// plainest way in C. Both sides run in alternating batches in the same benchmark, and a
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

#include "fast_transport.hpp"
#include "pairs.hpp"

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

using bench::pair;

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
    double library = 1e30;
    double baseline = 1e30;
    unsigned long own = 0;
    unsigned long calls = 0;
    bool library_first = true;
    for ([[maybe_unused]] auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == library_first) {
                const unsigned long a0 = allocations;
                const unsigned long t0 = bench::transport_allocations;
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
    struct row {
        std::string name;
        double library;
        double baseline;
        double ratio;
        double allocs;
    };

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
    std::vector<row> rows_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<pair> ps = bench::pairs();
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
