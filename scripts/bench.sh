#!/usr/bin/env bash
# Builds the benchmarks (host, no sanitizers) and runs one of them.
#   scripts/bench.sh                 time per call of every exported function beside its
#                                    baseline (0.5 s of alternating batches per function)
#   scripts/bench.sh --brief         one short timing pass of both: proves they build and run
#   scripts/bench.sh --daemon        the daemon process's figures: latency beside the raw
#                                    SOCK_SEQPACKET floor (pinned and not), 64 processes'
#                                    load, 1 to 64 processes, the pytest fixture's start
#                                    to ready and the daemon's start (bench/daemon)
#   scripts/bench.sh --count [--gate] [--markdown]
#                                    instructions per call beside the baseline, under
#                                    callgrind; --gate fails on a ratio above 1.05
#   scripts/bench.sh [google-benchmark flags...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=configs.sh
source "$root/scripts/configs.sh"
out=$root/build/bench
cmake -S "$root" -B "$out" "${bench_config[@]}" >/dev/null

if [[ "${1:-}" == "--count" ]]; then
  shift
  gate=()
  format=()
  for arg in "$@"; do
    case $arg in
      --gate) gate=(--gate "${SNMPD_COUNT_GATE:-1.05}") ;;
      --markdown) format=(--markdown) ;;
      *) echo "bench.sh --count: unknown option $arg" >&2; exit 2 ;;
    esac
  done
  cmake --build "$out" --target snmpd_client_count -j"$jobs" >/dev/null
  dumps=$(mktemp -d)
  trap 'rm -rf "$dumps"' EXIT
  # The C library's CPU dispatch held to baseline x86-64 (SSE2), and its
  # cache-size threshold for non-temporal copies fixed, so that its share
  # of a call (memset, memcpy, strnlen, free) is the same count on every
  # machine; names glibc does not know are ignored.
  hwcaps=-AVX512F,-AVX512VL,-AVX512BW,-AVX2,-AVX,-FMA,-BMI2,-ERMS,-FSRM,-SSSE3,-SSE4_1,-SSE4_2,-RTM
  hwcaps+=,-AVX_Fast_Unaligned_Load,-Fast_Unaligned_Copy
  GLIBC_TUNABLES=glibc.cpu.hwcaps=$hwcaps:glibc.cpu.x86_non_temporal_threshold=0x400000 \
    valgrind -q --tool=callgrind --callgrind-out-file="$dumps/callgrind.out" \
    "$out/bench/snmpd_client_count" >"$dumps/run.log" 2>&1 || { cat "$dumps/run.log"; exit 1; }
  python3 "$root/scripts/instruction_count.py" "$dumps/callgrind.out" "${gate[@]}" "${format[@]}"
  exit
fi

# The test fixture's start and stop, and the package's memory against an
# endless answer (bench/daemon/*.py).
fixture_bench() {
  cmake --build "$out" --target snmpd-simd snmpd_sim_constants -j"$jobs" >/dev/null
  python3 "$root/bench/daemon/fixture_bench.py" --simd "$out/bin/snmpd-simd" --package "$out/python" "$@"
  python3 "$root/bench/daemon/python_answer_bench.py" --package "$out/python"
}

if [[ "${1:-}" == "--daemon" ]]; then
  cmake --build "$out" --target snmpd_daemon_bench -j"$jobs" >/dev/null
  "$out/bench/daemon/snmpd_daemon_bench"
  fixture_bench
  exit
fi

cmake --build "$out" --target snmpd_client_bench -j"$jobs" >/dev/null
bench=$out/bench/snmpd_client_bench
if [[ "${1:-}" == "--brief" ]]; then
  cmake --build "$out" --target snmpd_daemon_bench -j"$jobs" >/dev/null
  "$bench" --benchmark_min_time=0.001
  "$out/bench/daemon/snmpd_daemon_bench" --brief
  fixture_bench --brief
  exit
elif (($#)); then
  exec "$bench" "$@"
fi
# One core, so that the two sides of a pair run under the same conditions.
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$(( $(nproc) - 1 ))")
exec "${pin[@]}" "$bench" --benchmark_min_time=0.5
