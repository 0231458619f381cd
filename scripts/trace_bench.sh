#!/usr/bin/env bash
# The transport tracer's overhead: time per call of one exported function of
# each exchange shape without the tracer, with libsnmpd_trace.so preloaded
# but off (SNMPD_TRACE unset), and tracing in each format to /dev/null
# (the line or packet is built and written; the output goes nowhere).
#   scripts/trace_bench.sh           full run, pinned to one core, a table at the end
#   scripts/trace_bench.sh --brief   one short pass of each: proves it builds and runs
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/bench
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSNMPD_CLIENT_BUILD_TESTS=OFF -DSNMPD_CLIENT_BUILD_EXAMPLES=OFF -DSNMPD_CLIENT_BUILD_BENCH=ON >/dev/null
cmake --build "$out" --target snmpd_trace_bench snmpd_trace -j"${JOBS:-$(nproc)}" >/dev/null
bench=$out/bench/trace/snmpd_trace_bench
tracer=$out/tools/trace/libsnmpd_trace.so
min_time=0.5
pin=()
if [[ "${1:-}" == "--brief" ]]; then
  min_time=0.001
else
  command -v taskset >/dev/null && pin=(taskset -c "$(( $(nproc) - 1 ))")
fi
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

run() {
  local name=$1
  shift
  env -u LD_PRELOAD -u SNMPD_TRACE -u SNMPD_TRACE_FORMAT "$@" "${pin[@]}" "$bench" \
    --benchmark_min_time="$min_time" --benchmark_format=json >"$results/$name.json"
}
run untraced
run loaded_off LD_PRELOAD="$tracer"
for format in text json pcap; do
  run "$format" LD_PRELOAD="$tracer" SNMPD_TRACE=/dev/null SNMPD_TRACE_FORMAT="$format"
done
# A timeline holds a bounded number of events per process and writes none
# past it: each benchmark runs in a process of its own, briefly enough to
# stay below the cap.
timeline_time=$(python3 -c "print(min($min_time, 0.05))")
for name in $("$bench" --benchmark_list_tests); do
  env -u LD_PRELOAD LD_PRELOAD="$tracer" SNMPD_TRACE=/dev/null SNMPD_TRACE_FORMAT=trace-events "${pin[@]}" "$bench" \
    --benchmark_filter="^$name\$" --benchmark_min_time="$timeline_time" --benchmark_format=json \
    >"$results/trace-events.$name.json"
done

python3 - "$results" <<'PY'
import json, sys, os
runs = ["untraced", "loaded_off", "text", "json", "pcap", "trace-events"]
data = {}
for f in sorted(os.listdir(sys.argv[1])):
    r = f.split(".")[0]
    for b in json.load(open(os.path.join(sys.argv[1], f)))["benchmarks"]:
        data.setdefault(b["name"], {})[r] = b["cpu_time"] if b["time_unit"] == "ns" else float("nan")
print("\nns per call (CPU time); the tracer's output to /dev/null\n")
widths = (9, 11, 8, 8, 8, 13)
print(f"{'function':28} " + " ".join(f"{r:>{w}}" for r, w in zip(runs, widths)) + f"   {'text-untraced':>13}")
for name, t in data.items():
    row = " ".join(f"{t.get(r, float('nan')):>{w}.0f}" for r, w in zip(runs, widths))
    print(f"{name:28} {row}   {t['text'] - t['untraced']:>13.0f}")
PY
