#!/usr/bin/env bash
# Static checks of the library (src/ and include/): clang-tidy with
# .clang-tidy and cppcheck with .cppcheck-suppressions. Any finding fails.
# Needs a compilation database: BUILD_DIR (default build/host) is configured
# with CMAKE_EXPORT_COMPILE_COMMANDS=ON if it has none.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/host}
jobs=${JOBS:-$(nproc)}
cd "$root"

if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
fi
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)

mapfile -t sources < <(git ls-files 'src/*.cpp' 'src/*.c')
echo "clang-tidy ($("$tidy" --version | grep -o 'version [0-9.]*')): ${#sources[@]} files"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! printf '%s\n' "${sources[@]}" | xargs -P"$jobs" -n1 "$tidy" -p "$build" --quiet >"$log" 2>&1; then
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$log" || true
  echo "clang-tidy: findings (see above)"
  exit 1
fi
echo "clang-tidy: no findings"

for platform in unix64 unix32; do
  echo "cppcheck ($(cppcheck --version), $platform)"
  cppcheck --enable=warning,style,performance,portability --std=c++20 --language=c++ \
    --platform="$platform" --library=posix --inline-suppr --suppressions-list=.cppcheck-suppressions \
    --error-exitcode=1 -q -j"$jobs" -I include -I src/frame src include
done
echo "cppcheck: no findings"
