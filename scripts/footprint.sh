#!/usr/bin/env bash
# Footprint of the library for the target (powerpc-linux-gnu, e500,
# soft-float), built at -O2 and at -Os: section sizes of the shared object,
# writable data of the library's own objects, function sizes, and the
# worst-case stack of every exported function (-fstack-usage with the
# compiler's call graph), compared with the goals.
#   scripts/footprint.sh [--gate | --strict]
#   --gate: exit 1 on writable data, a stack budget missed, or a figure above
#   what is held where a goal is not reached yet;
#   --strict: also when any goal (.text included) is missed.
#   JOBS=N   parallel jobs (default: nproc)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=configs.sh
source "$root/scripts/configs.sh"
out=$root/build
status=0
for opt in O2 Os; do
  build=$out/footprint-$opt
  cmake --fresh -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/powerpc-linux-gnu.cmake" \
    -DSNMPD_CLIENT_BUILD_TESTS=OFF -DSNMPD_CLIENT_BUILD_EXAMPLES=OFF -DSNMPD_CLIENT_WERROR=ON \
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-$opt -DNDEBUG -fstack-usage -fcallgraph-info=su" \
    >/dev/null
  cmake --build "$build" --target snmpd_client -j"$jobs" >/dev/null
  python3 "$root/scripts/footprint.py" --build "$build" --opt "$opt" \
    --size powerpc-linux-gnu-size --nm powerpc-linux-gnu-nm --objdump powerpc-linux-gnu-objdump "$@" || status=1
done
exit $status
