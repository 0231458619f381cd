#!/usr/bin/env bash
# The main job: build, install to a local prefix, and run the example
# feature's whole life against the simulated daemon, then its fault side.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/demo
prefix=$root/build/install
cmake -S "$root" -B "$build" -DSNMPD_CLIENT_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
cmake --install "$build" >/dev/null && cmake --install "$build" --component examples >/dev/null
echo "installed to $prefix"
export LD_LIBRARY_PATH="$prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
"$prefix/bin/feature_life"
"$prefix/bin/feature_life" --faults
