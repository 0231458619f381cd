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
