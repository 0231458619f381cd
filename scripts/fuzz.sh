#!/usr/bin/env bash
# Builds the libFuzzer target with clang 14 (separate from the main build)
# and runs it on a working copy of the checked-in seed corpus.
#   scripts/fuzz.sh [SECONDS] [extra libFuzzer flags...]
# SECONDS defaults to 60. New inputs go to build/fuzz/corpus, crash files to
# build/fuzz/artifacts; nothing is written to the source tree.
# FUZZ_JOBS=N runs N workers (default 1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/fuzz
seconds=${1:-60}
shift || true

cmake -S "$root" -B "$out" \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSNMPD_CLIENT_SANITIZE=address,undefined \
  -DSNMPD_CLIENT_LIBRARY_FLAGS=-fsanitize=fuzzer-no-link \
  -DSNMPD_CLIENT_BUILD_TESTS=OFF -DSNMPD_CLIENT_BUILD_EXAMPLES=OFF \
  -DSNMPD_CLIENT_BUILD_FUZZER=ON >/dev/null
cmake --build "$out" --target snmpd_client_fuzzer -j"$(nproc)"

mkdir -p "$out/corpus" "$out/artifacts"
cp -n "$root"/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
jobs=${FUZZ_JOBS:-1}
extra=()
if ((jobs > 1)); then extra=(-jobs="$jobs" -workers="$jobs"); fi
cd "$out"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1} \
  "$out/fuzz/snmpd_client_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/" "${extra[@]}" "$@" "$out/corpus"
