#!/usr/bin/env bash
# Fast inner loop: host build with warnings as errors, then the host suite.
set -euo pipefail
#   JOBS=N   parallel jobs (default: nproc)
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=configs.sh
source "$root/scripts/configs.sh"
build=${BUILD_DIR:-$root/build/host}
cmake -S "$root" -B "$build" "${host_config[@]}" >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"
