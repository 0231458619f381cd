#!/usr/bin/env bash
# The whole test run: the host suite, then the same suite built for the
# big-endian PowerPC target and run under qemu.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build
jobs=$(nproc)

step() { printf '\n==== %s\n' "$*"; }

step "host build and suite"
cmake -S "$root" -B "$out/host" -DSNMPD_CLIENT_WERROR=ON >/dev/null
cmake --build "$out/host" -j"$jobs"
ctest --test-dir "$out/host" --output-on-failure -j"$jobs"

step "target build (powerpc-linux-gnu, e500) and suite under qemu"
cmake -S "$root" -B "$out/ppc" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/powerpc-linux-gnu.cmake" \
  -DSNMPD_CLIENT_WERROR=ON >/dev/null
cmake --build "$out/ppc" -j"$jobs"
ctest --test-dir "$out/ppc" --output-on-failure -j"$jobs"

# ---- Fuzzing and benchmark: a bounded fuzzing run (SNMPD_FUZZ_SECONDS,
# default 60) and one brief benchmark pass, to prove both build and run.
printf '\n==== %s\n' "fuzzer (${SNMPD_FUZZ_SECONDS:-60} s) and a brief benchmark pass"
"$root/scripts/fuzz.sh" "${SNMPD_FUZZ_SECONDS:-60}"
"$root/scripts/bench.sh" --brief
