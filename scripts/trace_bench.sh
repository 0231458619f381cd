#!/usr/bin/env bash
# The transport tracer's overhead: time per call of one exported function of
# each exchange shape without the tracer, with libsnmpd_trace.so preloaded
# but off (SNMPD_TRACE unset), and tracing in each format to /dev/null
# (the line or packet is built and written; the output goes nowhere).
#   scripts/trace_bench.sh           full run, pinned to one core, a table at the end
#   scripts/trace_bench.sh --brief   one short pass of each: proves it builds and runs
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=configs.sh
source "$root/scripts/configs.sh"
out=$root/build/bench
cmake -S "$root" -B "$out" "${bench_config[@]}" >/dev/null
cmake --build "$out" --target snmpd_trace_bench snmpd_trace -j"$jobs" >/dev/null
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
timeline_time=$(awk -v t="$min_time" 'BEGIN { print (t < 0.05 ? t : 0.05) }')
for name in $("$bench" --benchmark_list_tests); do
  env -u LD_PRELOAD LD_PRELOAD="$tracer" SNMPD_TRACE=/dev/null SNMPD_TRACE_FORMAT=trace-events "${pin[@]}" "$bench" \
    --benchmark_filter="^$name\$" --benchmark_min_time="$timeline_time" --benchmark_format=json \
    >"$results/trace-events.$name.json"
done

python3 "$root/scripts/trace_bench_table.py" "$results"
