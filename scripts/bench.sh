#!/usr/bin/env bash
# Builds the benchmark (host, no sanitizers) and runs it: time per call of
# every exported function beside its baseline, the ratio, and the library's
# own heap allocations per call, as a table at the end.
#   scripts/bench.sh                 full run (0.5 s of alternating batches per function)
#   scripts/bench.sh --brief         one short pass: proves it builds and runs
#   scripts/bench.sh [google-benchmark flags...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/bench
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSNMPD_CLIENT_BUILD_TESTS=OFF -DSNMPD_CLIENT_BUILD_EXAMPLES=OFF -DSNMPD_CLIENT_BUILD_BENCH=ON >/dev/null
cmake --build "$out" --target snmpd_client_bench -j"$(nproc)"
bench=$out/bench/snmpd_client_bench
if [[ "${1:-}" == "--brief" ]]; then
  exec "$bench" --benchmark_min_time=0.001
elif (($#)); then
  exec "$bench" "$@"
fi
# One core, so that the two sides of a pair run under the same conditions.
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$(( $(nproc) - 1 ))")
exec "${pin[@]}" "$bench" --benchmark_min_time=0.5
