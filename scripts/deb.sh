#!/usr/bin/env bash
# The Debian packages, built and used as a feature team would, without ever
# installing them into this machine's root:
#   1. dpkg-buildpackage -us -uc -b in a copy of the tree as a fresh clone
#      has it, with the tests on as Debian builds by default: the whole
#      suite inside dpkg-buildpackage, from a checkout whose path is over
#      150 characters (build/deb/deep-checkout-ddd.../src: every socket a
#      test makes must sit in a short folder of its own);
#   2. lintian on the result: any error or warning fails (overrides, each
#      with its reason, are in debian/*.lintian-overrides);
#   3. each package unpacked with dpkg -x into one staging root
#      (build/deb/root), and each package's files against the install
#      component it is made from (Debian's own files aside);
#   4. in the staging root: a C consumer built with pkg-config and run
#      against the stand-in, snmpd-simd started from it and a feature built
#      from it run against the daemon, the user units verified, the Python
#      package's pytest example, and the docs' command blocks that run from
#      an install.
#   JOBS=N   parallel jobs (default: nproc)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build/deb
# shellcheck source=configs.sh
source "$root/scripts/configs.sh"
# The copy's folder, padded until the source tree's path is over 150
# characters (the build tree below it is longer still).
deep=$work/deep-checkout-
while ((${#deep} + 4 <= 150)); do deep+=d; done
src=$deep/src
packages=(libsnmpd-client1 libsnmpd-client-dev snmpd-client-standin snmpd-client-tools)
declare -A component=([libsnmpd-client1]=runtime [libsnmpd-client-dev]=devel
  [snmpd-client-standin]=standin [snmpd-client-tools]=tools)
failures=0
# The packaged snmpd-simd is started and ended by its pid as the tests do
# (its socket in a short folder of its own, whatever the checkout's depth).
# shellcheck source=simd.sh
source "$root/scripts/simd.sh"

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

for tool in dpkg-buildpackage dh lintian dpkg-deb pkg-config; do
  command -v "$tool" >/dev/null || { echo "$tool not found (scripts/install-deps.sh)"; exit 1; }
done

# ---- 1. build -----------------------------------------------------------
rm -rf "$work" && mkdir -p "$src" || exit 1
git -C "$root" ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$root/$f" ] && printf '%s\0' "$f"; done |
  tar -C "$root" --null -T - -cf - | tar -C "$src" -xf - || exit 1
echo "building the packages with their tests, in $src (${#src} characters)"
build_start=$SECONDS
if ! (cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b) \
  >"$work.build.log" 2>&1; then
  grep -E '^[0-9]+% tests passed|^The following tests|^[[:space:]]+[0-9]+ - ' "$work.build.log"
  tail -n 60 "$work.build.log"
  echo "dpkg-buildpackage failed (full log: $work.build.log)"
  exit 1
fi
echo "dpkg-buildpackage: $((SECONDS - build_start)) s, $(grep -E '^[0-9]+% tests passed' "$work.build.log" | tail -n 1)"
# The packages are made beside the source tree.
mv "$deep"/*.deb "$deep"/*.changes "$deep"/*.buildinfo "$work/" || exit 1
version=$(cd "$src" && dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
changes=$work/snmpd-client_${version}_${arch}.changes
ls "$work"/*.deb
# The one version is the public header's; the changelog must name it.
header_version=$(sed -n 's/^#define SNMPD_CLIENT_VERSION_\(MAJOR\|MINOR\|PATCH\) *\([0-9]*\)$/\2/p' \
  "$root/include/snmpd_client.h" | paste -sd.)
[ "$version" = "$header_version" ] ||
  fail "debian/changelog names $version, the header $header_version"

# ---- 2. lintian ---------------------------------------------------------
# (As root lintian says it would rather not be; that line is not a finding.)
lintian --info "$changes" >"$work/lintian.log" 2>&1
if grep -E '^[EW]: ' "$work/lintian.log"; then
  fail "lintian reports the errors and warnings above"
else
  echo "lintian: no error, no warning"
fi

# ---- 3. unpack, and the split against the install components -------------
stage=$work/root
build_dir=$src/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)
# Files a package carries beside its component's: its copyright,
# changelog and lintian overrides, and the dissector's link where Wireshark
# looks. Its manual pages are the component's, compressed.
debian_own() {
  grep -vE "^/usr/share/doc/$1/(copyright|changelog(\.Debian)?\.gz)$|^/usr/share/lintian/overrides/$1$|^/usr/lib/$multiarch/wireshark/plugins/snmpd_trace.lua$" |
    sed -E 's|^(/usr/share/man/.*)\.gz$|\1|'
}
files_below() {
  (cd "$1" && find . ! -type d | sed 's/^\.//' | sort)
}
for p in "${packages[@]}"; do
  deb=$work/${p}_${version}_${arch}.deb
  [ -f "$deb" ] || { fail "no package $p"; continue; }
  mkdir -p "$stage" "$work/packages/$p"
  dpkg -x "$deb" "$stage" || fail "dpkg -x $p"
  dpkg -x "$deb" "$work/packages/$p" || fail "dpkg -x $p"
  DESTDIR=$work/components/$p cmake --install "$build_dir" --component "${component[$p]}" >/dev/null ||
    fail "cmake --install --component ${component[$p]}"
  if ! diff <(files_below "$work/packages/$p" | debian_own "$p") <(files_below "$work/components/$p") \
    >"$work/split-$p.diff"; then
    fail "$p differs from the install component ${component[$p]} (< package, > component):"
    cat "$work/split-$p.diff"
  fi
done
# Nothing of the packages may have reached the machine's own root.
for f in /usr/include/snmpd_client.h "/usr/lib/$multiarch/libsnmpd_client.so.1"; do
  [ ! -e "$f" ] || fail "$f is installed on this machine: later builds would find it"
done
lua_link=$stage/usr/lib/$multiarch/wireshark/plugins/snmpd_trace.lua
[ -f "$lua_link" ] || fail "the dissector's link in Wireshark's plugin folder does not resolve in the package"
# Every program has its manual page, and the pages its --help names are
# installed where it names them.
for program in "$stage"/usr/bin/*; do
  name=${program##*/}
  [ -f "$stage/usr/share/man/man1/$name.1.gz" ] || fail "$name has no manual page in the package"
  # (a page or the folder, as a sentence may end with it: its full stop
  # is not part of the name)
  for page in $("$program" --help 2>/dev/null | grep -oE '/usr/share/doc/[^] ,;:)"]*' | sed 's/\.$//' | sort -u); do
    [ -e "$stage$page" ] || fail "$name --help names $page, which no package installs"
  done
done
[ -f "$stage/usr/share/doc/snmpd-client-tools/host-daemon.md" ] || fail "the docs are not in snmpd-client-tools"

# ---- 4. use them from the staging root -----------------------------------
use=$work/use
mkdir -p "$use"
libdir=$stage/usr/lib/$multiarch
# The .pc files name /usr as a package's do; the staging root is a sysroot
# to pkg-config (no system directory: only what the packages hold). Every
# path they give is clean: below the root's /usr, no "." or "..".
export PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$stage
for pc in snmpd_client mts_transport mts_standin mts_socket; do
  for flag in $(pkg-config --cflags-only-I --libs-only-L "$pc"); do
    path=${flag#-[IL]}
    [[ $path == "$stage"/usr/* && ! $path =~ (^|/)\.\.?(/|$) ]] ||
      fail "pkg-config $pc gives a path that is not clean: $flag"
  done
done
# The CMake package from the packages: its imported targets name clean
# paths below the root.
mkdir -p "$use/cmake-package"
cat >"$use/cmake-package/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(package_paths C)
find_package(snmpd_client CONFIG REQUIRED COMPONENTS standin)
foreach(t snmpd_client mts_standin mts_transport)
  get_target_property(dirs snmpd_client::${t} INTERFACE_INCLUDE_DIRECTORIES)
  message(STATUS "snmpd_client::${t} includes ${dirs}")
endforeach()
EOF
if ! cmake_paths=$(cmake -S "$use/cmake-package" -B "$use/cmake-package/build" -DCMAKE_PREFIX_PATH="$stage/usr" 2>&1); then
  fail "the CMake package from the packages does not load: $cmake_paths"
else
  while read -r _ target _ dirs; do
    [[ $dirs == "$stage"/usr/* && ! $dirs =~ (^|/)\.\.?(/|;|$) ]] ||
      fail "the CMake package's $target gives paths that are not clean: $dirs"
  done < <(grep -E '^-- snmpd_client::[a-z_]+ includes ' <<<"$cmake_paths")
fi
# (pkg-config's flags are words to split: read into arrays)
read -ra declarations <<<"$(pkg-config --cflags snmpd_client mts_transport)"
read -ra standin <<<"$(pkg-config --libs snmpd_client mts_standin)"
read -ra socket <<<"$(pkg-config --cflags --libs snmpd_client mts_socket)"
cc -std=c99 -Wall -Werror "$root/examples/async_request.c" -o "$use/async_request" \
  "${declarations[@]}" "${standin[@]}" -Wl,-rpath,"$libdir" || fail "the pkg-config consumer does not build"
if out=$("$use/async_request" 2>&1); then
  echo "$out"
else
  echo "$out"
  fail "the pkg-config consumer against the stand-in"
fi

cc -std=c99 -Wall -Werror "$root/examples/socket_feature.c" -o "$use/socket_feature" \
  "${socket[@]}" -Wl,-rpath,"$libdir" || fail "the socket feature does not build"
if simd_start "$stage/usr/bin/snmpd-simd"; then
  feature_out=$("$use/socket_feature" --socket "$simd_sock" register deb-feature 2>&1)
  state=$("$stage/usr/bin/snmpd-simctl" --socket "$simd_sock" state 2>&1)
  echo "$feature_out"
  if ! grep -q ' 0x00000000 ' <<<"$feature_out" || ! grep -q '"features":\["deb-feature"\]' <<<"$state"; then
    fail "a feature against the packaged snmpd-simd: $feature_out / $state / $(cat "$simd_dir/daemon.out")"
  fi
  simd_stop || fail "snmpd-simd did not end with 0 on SIGTERM"
else
  fail "the packaged snmpd-simd did not start"
fi

# The user units as packaged, the daemon named by its staging path.
units=$use/units
mkdir -p "$units"
# The socket's path is under the runtime folder: a short one of its own,
# whatever the checkout's depth (sun_path holds 108 bytes).
runtime_dir=$(mktemp -d)
cp "$stage/usr/lib/systemd/user/snmpd-simd.socket" "$units/"
sed "s|^ExecStart=/usr/bin/snmpd-simd|ExecStart=$stage/usr/bin/snmpd-simd|" \
  "$stage/usr/lib/systemd/user/snmpd-simd.service" >"$units/snmpd-simd.service"
if ! verify=$(cd "$units" && XDG_RUNTIME_DIR=$runtime_dir systemd-analyze verify --user \
  snmpd-simd.socket snmpd-simd.service 2>&1) || [ -n "$verify" ]; then
  rm -rf "$runtime_dir"
  fail "systemd-analyze verify on the packaged units: $verify"
fi
rm -rf "$runtime_dir"

# The Python package from the tools package: the pytest example against the
# packaged daemon, with the feature built from the packages, under
# Debian's own python3 (the one the package is for).
cp -r "$root/examples/pytest" "$use/pytest"
if ! (cd "$use/pytest" && PATH="$stage/usr/bin:$PATH" PYTHONPATH="$stage/usr/lib/python3/dist-packages" \
  SNMPD_FEATURE="$use/socket_feature" /usr/bin/python3 -m pytest -q -p no:cacheprovider .) >"$work/pytest.log" 2>&1; then
  tail -n 40 "$work/pytest.log"
  fail "the pytest example against the packages (log: $work/pytest.log)"
else
  tail -n 1 "$work/pytest.log"
fi

# The pages' commands (tracing, replay, the daemon) from the packages.
bash "$root/tests/examples/installed_pages.sh" "$root" "$use/pages" "$stage/usr/bin" "$libdir" \
  "$stage/usr/share" >"$work/pages.log" 2>&1 || {
  tail -n 40 "$work/pages.log"
  fail "the docs' command blocks from the packages (log: $work/pages.log)"
}

if ((failures)); then
  echo "deb: $failures failed"
  exit 1
fi
echo "deb: packages $version built, lintian-clean, split as the components, used from $stage"
