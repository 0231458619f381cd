#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 (separate from the main build)
# and runs each on a working copy of its checked-in seed corpus: the
# library's (fuzz/corpus), then the capture reader's (fuzz/capture-corpus)
# for SNMPD_CAPTURE_FUZZ_SECONDS (default 30), then the daemon process's
# message handling (fuzz/daemon-corpus) for SNMPD_DAEMON_FUZZ_SECONDS
# (default 20), then the scenario loader (fuzz/scenario-corpus) for
# SNMPD_SCENARIO_FUZZ_SECONDS (default 10).
#   scripts/fuzz.sh [SECONDS] [extra libFuzzer flags...]
#   scripts/fuzz.sh coverage [CORPUS_DIR]   line coverage of the library by a
#                                           corpus (default: the working one,
#                                           else the checked-in seeds)
# SECONDS defaults to 60. New inputs go to build/fuzz/corpus, crash files to
# build/fuzz/artifacts; nothing is written to the source tree.
# FUZZ_JOBS=N runs N workers (default 1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/fuzz

if [[ "${1:-}" == "coverage" ]]; then
  cov=$root/build/fuzz-cov
  corpus=${2:-$out/corpus}
  [[ -d "$corpus" ]] || corpus=$root/fuzz/corpus
  flags="-fprofile-instr-generate -fcoverage-mapping"  # AddressSanitizer stays: the free checks need its allocator
  cmake -S "$root" -B "$cov" \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
    -DSNMPD_CLIENT_SANITIZE=address,undefined \
    -DSNMPD_CLIENT_BUILD_TESTS=OFF -DSNMPD_CLIENT_BUILD_EXAMPLES=OFF -DSNMPD_CLIENT_BUILD_FUZZER=ON >/dev/null
  cmake --build "$cov" --target snmpd_client_fuzzer -j"$(nproc)"
  rm -f "$cov"/*.profraw
  cd "$cov"
  LLVM_PROFILE_FILE="$cov/run.profraw" "$cov/fuzz/snmpd_client_fuzzer" -runs=0 \
    -artifact_prefix="$cov/" "$corpus" 2>&1 | tail -2
  llvm-profdata-14 merge -sparse "$cov/run.profraw" -o "$cov/run.profdata"
  llvm-cov-14 report "$cov/libsnmpd_client.so" -instr-profile="$cov/run.profdata" "$root/src"
  exit 0
fi

seconds=${1:-60}
shift || true

cmake -S "$root" -B "$out" \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSNMPD_CLIENT_SANITIZE=address,undefined \
  -DSNMPD_CLIENT_BUILD_TESTS=OFF -DSNMPD_CLIENT_BUILD_EXAMPLES=OFF \
  -DSNMPD_CLIENT_BUILD_FUZZER=ON >/dev/null
cmake --build "$out" --target snmpd_client_fuzzer snmpd_capture_fuzzer snmpd_daemon_fuzzer snmpd_scenario_fuzzer \
  -j"$(nproc)"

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

mkdir -p "$out/capture-corpus"
cp -n "$root"/fuzz/capture-corpus/* "$out/capture-corpus/" 2>/dev/null || true
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1} \
  "$out/fuzz/snmpd_capture_fuzzer" -max_total_time="${SNMPD_CAPTURE_FUZZ_SECONDS:-30}" -print_final_stats=1 \
  -max_len=65536 -artifact_prefix="$out/artifacts/capture-" "$out/capture-corpus"

# The daemon process's message handling (fuzz/daemon_fuzzer.cpp).
mkdir -p "$out/daemon-corpus"
cp -n "$root"/fuzz/daemon-corpus/* "$out/daemon-corpus/" 2>/dev/null || true
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1} \
  "$out/fuzz/snmpd_daemon_fuzzer" -max_total_time="${SNMPD_DAEMON_FUZZ_SECONDS:-20}" -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/daemon-" "$out/daemon-corpus"

# The scenario loader and its round trip (fuzz/scenario_fuzzer.cpp).
mkdir -p "$out/scenario-corpus"
cp -n "$root"/fuzz/scenario-corpus/* "$out/scenario-corpus/" 2>/dev/null || true
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1} \
  "$out/fuzz/snmpd_scenario_fuzzer" -max_total_time="${SNMPD_SCENARIO_FUZZ_SECONDS:-10}" -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/scenario-" "$out/scenario-corpus"
