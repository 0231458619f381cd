#!/usr/bin/env bash
# Regenerates the ABI baselines of libsnmpd_client.so.1 in tests/abi/baseline/
# (abidw, limited to the public header's types) for the host (x86-64) and
# the target (ppc32), from builds of the library alone with debug info.
# Only on purpose, and only as docs/abi.md allows: while the SONAME stays,
# the ABI may only grow. The script compares each new baseline with the
# checked-in one and refuses anything but additions unless the SONAME
# changed.
#   scripts/abi-baseline.sh           regenerate both baselines
#   scripts/abi-baseline.sh --check   only compare, write nothing
#   ABI_ARCHES="x86_64"               only these (x86_64, ppc32)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build
baseline_dir=$root/tests/abi/baseline
check_only=0
[ "${1:-}" = --check ] && check_only=1
arches=${ABI_ARCHES:-x86_64 ppc32}
# shellcheck source=configs.sh
source "$root/scripts/configs.sh"
mkdir -p "$out"
command -v abidw >/dev/null || { echo "abidw not found (package abigail-tools)"; exit 1; }

# The same options for every baseline: only the public header's types, no
# paths of the machine that wrote it (the locations are relative to the
# source tree), stable type ids.
abidw_options=(--headers-dir "$root/include" --drop-private-types --drop-undefined-syms
  --no-corpus-path --no-comp-dir-path --type-id-style hash)

# True when every summary line of abidiff's report ("N Removed, N Changed
# (N filtered out), N Added ...") removes and changes nothing.
only_additions() {
  ! grep -E '^(Functions|Variables|Function symbols|Variable symbols) changes summary:' <<<"$1" |
    grep -qvE ': 0 Removed, (0 Changed( \([0-9]+ filtered out\))?, )?[0-9]+ Added'
}

status=0
for arch in $arches; do
  build=$out/abi-baseline-$arch
  toolchain=()
  case $arch in
    x86_64) ;;
    ppc32) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/powerpc-linux-gnu.cmake") ;;
    *) echo "unknown architecture $arch (x86_64, ppc32)"; exit 1 ;;
  esac
  # Paths in the debug info relative to the source tree (-ffile-prefix-map),
  # so that the baseline does not depend on where the tree lies.
  cmake --fresh -S "$root" -B "$build" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=$root=." -DSNMPD_CLIENT_BUILD_TESTS=OFF \
    -DSNMPD_CLIENT_BUILD_EXAMPLES=OFF -DSNMPD_CLIENT_BUILD_BENCH=OFF >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; exit 1; }
  cmake --build "$build" --target snmpd_client -j"$jobs" >"$build.build.log" 2>&1 ||
    { tail -n 40 "$build.build.log"; exit 1; }
  new=$build/libsnmpd_client.so.1.$arch.abi
  abidw "${abidw_options[@]}" --out-file "$new" "$build/libsnmpd_client.so.1"
  old=$baseline_dir/libsnmpd_client.so.1.$arch.abi
  if [ -f "$old" ]; then
    set +e
    report=$(abidiff "$old" "$new")
    rc=$?
    set -e
    old_soname=$(sed -n "s/.* soname='\([^']*\)'.*/\1/p;q" "$old")
    new_soname=$(sed -n "s/.* soname='\([^']*\)'.*/\1/p;q" "$new")
    if ((rc == 0)); then
      echo "$arch: ABI unchanged"
      continue
    fi
    printf '%s\n' "$report"
    if ((rc & 3)); then
      echo "$arch: abidiff failed (exit $rc)"
      exit 1
    fi
    if [ "$old_soname" = "$new_soname" ] && { ((rc & 8)) || ! only_additions "$report"; }; then
      echo "$arch: more than additions while the SONAME stays $old_soname: refused (docs/abi.md)"
      status=1
      continue
    fi
  fi
  if ((check_only)); then
    echo "$arch: the baseline would change"
    status=1
  else
    mkdir -p "$baseline_dir"
    cp "$new" "$old"
    echo "$arch: wrote ${old#"$root"/}"
  fi
done
exit $status
