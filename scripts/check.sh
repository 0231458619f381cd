#!/usr/bin/env bash
# Fast inner loop: host build with warnings as errors, then the host suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/host}
cmake -S "$root" -B "$build" -DSNMPD_CLIENT_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
