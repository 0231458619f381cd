#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (separate from the main build)
# and runs each from its seeds, one after the other (the table at the end):
# the library against a hostile transport for SECONDS (default
# SNMPD_FUZZ_SECONDS, else 60), the capture reader for
# SNMPD_CAPTURE_FUZZ_SECONDS (default 30), the daemon process's message
# handling for SNMPD_DAEMON_FUZZ_SECONDS (default 20), the scenario loader
# for SNMPD_SCENARIO_FUZZ_SECONDS (default 10).
#   scripts/fuzz.sh [SECONDS] [extra libFuzzer flags...]
#   scripts/fuzz.sh coverage [CORPUS_DIR]   line coverage of the library by a
#                                           corpus (default: the working one,
#                                           else the checked-in seeds)
# Seeds are read where they live: the checked-in corpora of fuzz/ and, for
# the capture reader and the scenario loader, the replay fixtures and the
# example scenarios themselves (no copies to go stale). New inputs go to
# build/fuzz/NAME-corpus (the library's: build/fuzz/corpus), crash files to
# build/fuzz/artifacts; nothing is written to the source tree. The extra
# flags and FUZZ_JOBS=N (N workers, default 1) apply to every fuzzer; JOBS
# sets the build's parallelism (default: all cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=configs.sh
source "$root/scripts/configs.sh"
out=$root/build/fuzz

if [[ "${1:-}" == "coverage" ]]; then
  cov=$root/build/fuzz-cov
  corpus=${2:-$out/corpus}
  [[ -d "$corpus" ]] || corpus=$root/fuzz/corpus
  flags="-fprofile-instr-generate -fcoverage-mapping"  # AddressSanitizer stays: the free checks need its allocator
  cmake -S "$root" -B "$cov" \
    -DCMAKE_C_COMPILER=clang-$clang_version -DCMAKE_CXX_COMPILER=clang++-$clang_version -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
    -DSNMPD_CLIENT_SANITIZE=address,undefined \
    -DSNMPD_CLIENT_BUILD_TESTS=OFF -DSNMPD_CLIENT_BUILD_EXAMPLES=OFF -DSNMPD_CLIENT_BUILD_FUZZER=ON >/dev/null
  cmake --build "$cov" --target snmpd_client_fuzzer -j"$jobs"
  rm -f "$cov"/*.profraw
  cd "$cov"
  LLVM_PROFILE_FILE="$cov/run.profraw" "$cov/fuzz/snmpd_client_fuzzer" -runs=0 \
    -artifact_prefix="$cov/" "$corpus" 2>&1 | tail -2
  llvm-profdata-$clang_version merge -sparse "$cov/run.profraw" -o "$cov/run.profdata"
  llvm-cov-$clang_version report "$cov/libsnmpd_client.so" -instr-profile="$cov/run.profdata" "$root/src"
  exit 0
fi

seconds=${1:-${SNMPD_FUZZ_SECONDS:-60}}
shift || true
flags=("$@")
fuzz_jobs=${FUZZ_JOBS:-1}
if ((fuzz_jobs > 1)); then flags+=(-jobs="$fuzz_jobs" -workers="$fuzz_jobs"); fi

cmake -S "$root" -B "$out" \
  -DCMAKE_C_COMPILER=clang-$clang_version -DCMAKE_CXX_COMPILER=clang++-$clang_version \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSNMPD_CLIENT_SANITIZE=address,undefined \
  -DSNMPD_CLIENT_BUILD_TESTS=OFF -DSNMPD_CLIENT_BUILD_EXAMPLES=OFF \
  -DSNMPD_CLIENT_BUILD_FUZZER=ON >/dev/null
cmake --build "$out" --target snmpd_client_fuzzer snmpd_capture_fuzzer snmpd_daemon_fuzzer snmpd_scenario_fuzzer \
  -j"$jobs"
mkdir -p "$out/artifacts"

# run_fuzzer NAME PROGRAM SECONDS OWN_FLAGS SEED_DIR...: one fuzzer's run.
# Its working corpus comes first (libFuzzer writes new inputs there only),
# the seed folders of the tree after it; OWN_FLAGS (one word, may be empty)
# are what this fuzzer needs beyond the flags every fuzzer gets.
run_fuzzer() {
  local name=$1 program=$2 budget=$3 own=$4
  shift 4
  local corpus=$out/$name-corpus
  [[ $name == library ]] && corpus=$out/corpus
  local prefix=$out/artifacts/$name-
  [[ $name == library ]] && prefix=$out/artifacts/
  local -a seeds=() dir
  for dir in "$@"; do seeds+=("$root/$dir"); done
  local -a extra=()
  [[ -n $own ]] && extra+=("$own")
  mkdir -p "$corpus"
  echo "fuzz.sh: $name for ${budget}s from $* (new inputs in ${corpus#"$root"/})"
  (cd "$out" &&
    ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1} \
      "$out/fuzz/$program" -max_total_time="$budget" -print_final_stats=1 -artifact_prefix="$prefix" \
      "${extra[@]}" "${flags[@]}" "$corpus" "${seeds[@]}")
}

#          name      program                budget                                 own flags       seed folders
run_fuzzer library  snmpd_client_fuzzer    "$seconds"                             ""              fuzz/corpus
run_fuzzer capture  snmpd_capture_fuzzer   "${SNMPD_CAPTURE_FUZZ_SECONDS:-30}"    -max_len=65536  tests/fixtures/replay
run_fuzzer daemon   snmpd_daemon_fuzzer    "${SNMPD_DAEMON_FUZZ_SECONDS:-20}"     ""              fuzz/daemon-corpus
run_fuzzer scenario snmpd_scenario_fuzzer  "${SNMPD_SCENARIO_FUZZ_SECONDS:-10}"   ""              fuzz/scenario-corpus examples/scenarios
