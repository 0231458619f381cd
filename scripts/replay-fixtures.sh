#!/usr/bin/env bash
# Takes the project's own replay fixtures again: the main job (feature_life,
# its walk and its fault side) built for the target, run under qemu with
# the tracer preloaded, each capture written to tests/fixtures/replay/.
# Run it when the walk or the simulated daemon changes what is said, then
# review the change (snmpd-replay show) and commit the captures.
#   JOBS=N   parallel jobs (default: nproc)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=configs.sh
source "$root/scripts/configs.sh"
# A build directory of its own: build/ppc is the target step's, hardened.
build=$root/build/replay-fixtures
out=$root/tests/fixtures/replay
sysroot=/usr/powerpc-linux-gnu
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/powerpc-linux-gnu.cmake" >/dev/null
cmake --build "$build" -j"$jobs" --target feature_life snmpd_trace >/dev/null
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for mode in walk faults; do
  args=()
  [ "$mode" = faults ] && args=(--faults)
  qemu-ppc -cpu e500mc -L "$sysroot" \
    -E LD_PRELOAD="$build/tools/trace/libsnmpd_trace.so" -E SNMPD_TRACE="$tmp/$mode.pcap" -E SNMPD_TRACE_FORMAT=pcap \
    "$build/examples/feature_life" "${args[@]}" >"$tmp/$mode.txt"
  mv "$tmp/$mode.pcap" "$out/feature_life.$mode.pcap"
  mv "$tmp/$mode.txt" "$out/feature_life.$mode.txt"
  echo "captured $out/feature_life.$mode.pcap"
done
