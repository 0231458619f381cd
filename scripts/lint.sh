#!/usr/bin/env bash
# Static checks of every C and C++ file we ship: the library (src/,
# include/), the host world (platform/, decode/, tools/, fuzz/, bench/) and
# the examples feature teams copy (examples/), the program that writes the
# Python package's constants (python/) and the tests (tests/); and of
# every shell script, Python file and the Lua dissector.
#   clang-tidy    .clang-tidy; a folder's own .clang-tidy says where its
#                 rules differ, and why
#   cppcheck      .cppcheck-suppressions
#   clang-format  .clang-format: a file that is not laid out as clang-format
#                 writes it is a finding
#   (shell)       shellcheck on every *.sh (.shellcheckrc)
#   pyflakes3, mypy   every *.py; mypy once per folder (pytest's conftest.py
#                 is in several), the package snmpd_sim as the build
#                 assembles it (with its generated modules)
#   luacheck      the Wireshark dissector (.luacheckrc: Wireshark's globals)
# Any finding fails.
#   scripts/lint.sh [tidy] [cppcheck] [format] [shell] [python] [lua]
#                                                the checks named (default all)
#   scripts/lint.sh --reformat                   lays out every file in place
# clang-tidy and cppcheck read compilation databases: BUILD_DIR (default
# build/host, configured with CMAKE_EXPORT_COMPILE_COMMANDS=ON if it has
# none) for every file but fuzz/'s, and build/lint-fuzz, a clang build with
# the fuzzers that is configured here (not built), for fuzz/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Absolute, as cppcheck's filters below are: given a relative --project,
# cppcheck names the database's files relatively and no filter matches.
build=$(realpath -m -s "${BUILD_DIR:-$root/build/host}")
fuzz_build=$root/build/lint-fuzz
# shellcheck source=configs.sh
source "$root/scripts/configs.sh"
folders=(src include platform decode tools fuzz bench examples python)
cd "$root"

# The C and C++ files of FOLDERS... that git knows.
files_of() {
  local folder ext
  local -a patterns=()
  for folder in "$@"; do
    for ext in c cpp h hpp; do patterns+=("$folder/*.$ext"); done
  done
  git ls-files "${patterns[@]}"
}
mapfile -t files < <(files_of "${folders[@]}")
mapfile -t sources < <(printf '%s\n' "${files[@]}" | grep -E '\.(c|cpp)$')
# The tests clang-tidy checks too (tests/.clang-tidy), but for the ABI
# probes, built by their own cross-compiling checks, and the C++ header's
# [[nodiscard]] probe, built by its own compile checks (once per mode and
# standard): they are in no database.
mapfile -t test_sources < <(files_of tests | grep -E '\.(c|cpp)$' |
  grep -v -E '^tests/(abi/(consumer/consumer|fp_probe)\.c|examples/cpp_header_nodiscard\.cpp)$')
sources+=("${test_sources[@]}")
# The tests are laid out as the rest (clang-format only).
mapfile -t format_files < <(files_of "${folders[@]}" tests)
format=$(command -v "clang-format-$clang_version" || command -v clang-format)

if [ "${1:-}" = --reformat ]; then
  printf '%s\n' "${format_files[@]}" | xargs -P"$jobs" -n16 "$format" -i
  echo "clang-format: ${#format_files[@]} files laid out"
  exit 0
fi
checks=${*:-tidy cppcheck format shell python lua}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

databases() {
  if [ ! -f "$build/compile_commands.json" ]; then
    cmake -S "$root" -B "$build" "${host_config[@]}" >/dev/null
  fi
  cmake -S "$root" -B "$fuzz_build" -DCMAKE_C_COMPILER="clang-$clang_version" -DCMAKE_CXX_COMPILER="clang++-$clang_version" \
    -DSNMPD_CLIENT_SANITIZE=address,undefined -DSNMPD_CLIENT_BUILD_FUZZER=ON \
    -DSNMPD_CLIENT_BUILD_TESTS=OFF -DSNMPD_CLIENT_BUILD_EXAMPLES=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
}

# The database that compiles FILE.
database_of() {
  case $1 in
    fuzz/*) echo "$fuzz_build" ;;
    *) echo "$build" ;;
  esac
}

tidy() {
  local tidy_bin f missing=0
  tidy_bin=$(command -v "clang-tidy-$clang_version" || command -v clang-tidy)
  for f in "${sources[@]}"; do
    if ! grep -q "\"file\": \"$root/$f\"" "$(database_of "$f")/compile_commands.json"; then
      echo "clang-tidy: $f is in no compilation database (is its target built in $(database_of "$f")?)"
      missing=1
    fi
  done
  ((missing == 0)) || return 1
  echo "clang-tidy ($("$tidy_bin" --version | grep -o 'version [0-9.]*')): ${#sources[@]} files"
  # Headers are checked where our files include them: those of this tree
  # alone (the .clang-tidy's filter would take /usr/include too). The host
  # database is GCC's: its GCC-only warning options are not clang-tidy's
  # concern.
  local filter
  filter="^$root/($(IFS='|'; echo "${folders[*]}")|tests)/"
  # shellcheck disable=SC2016 # the inner shell's own arguments
  if ! for f in "${sources[@]}"; do printf '%s\0%s\0' "$(database_of "$f")" "$f"; done |
    xargs -0 -P"$jobs" -n2 sh -c '"$0" -p "$2" --quiet --header-filter="$1" --extra-arg=-Wno-unknown-warning-option "$3"' \
      "$tidy_bin" "$filter" >"$log" 2>&1; then
    grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$log" || true
    echo "clang-tidy: findings (see above)"
    return 1
  fi
  echo "clang-tidy: no findings"
}

# cppcheck on the sources of FOLDERS... as DATABASE compiles them (their
# headers with them). A file in no database (the ABI probes) matches no
# filter; cppcheck fails only when no filter matches at all. Findings and
# .cppcheck-suppressions name files relative to the checkout.
cppcheck_on() {
  local db=$1 platform=$2 f
  shift 2
  local -a filters=()
  while IFS= read -r f; do
    [[ $f == *.c || $f == *.cpp ]] && filters+=(--file-filter="$root/$f")
  done < <(files_of "$@")
  cppcheck --project="$db/compile_commands.json" --relative-paths="$root" "${filters[@]}" \
    --enable=warning,style,performance,portability --platform="$platform" --library=posix --library=googletest \
    --inline-suppr --suppressions-list=.cppcheck-suppressions --error-exitcode=1 -q -j"$jobs"
}

cppcheck_all() {
  local platform
  for platform in unix64 unix32; do
    echo "cppcheck ($(cppcheck --version), $platform)"
    cppcheck_on "$build" "$platform" src include platform decode tools bench examples python tests || return 1
    cppcheck_on "$fuzz_build" "$platform" fuzz || return 1
  done
  echo "cppcheck: no findings"
}

format_check() {
  local f bad=0
  echo "clang-format ($("$format" --version | grep -o 'version [0-9.]*')): ${#format_files[@]} files"
  for f in "${format_files[@]}"; do
    if ! "$format" --dry-run --Werror "$f" >/dev/null 2>&1; then
      echo "clang-format: $f is not laid out as .clang-format says"
      bad=1
    fi
  done
  if ((bad)); then
    echo "clang-format: findings (scripts/lint.sh --reformat lays the files out)"
    return 1
  fi
  echo "clang-format: no findings"
}

shell_check() {
  local -a scripts
  mapfile -t scripts < <(git ls-files '*.sh')
  echo "shellcheck ($(shellcheck --version | sed -n 's/^version: //p')): ${#scripts[@]} files"
  shellcheck "${scripts[@]}" || { echo "shellcheck: findings (see above)"; return 1; }
  echo "shellcheck: no findings"
}

python_check() {
  local -a files group
  local dir bad=0
  mapfile -t files < <(git ls-files '*.py')
  echo "pyflakes3, mypy ($(mypy --version)): ${#files[@]} files"
  pyflakes3 "${files[@]}" || bad=1
  if [ ! -f "$build/python/snmpd_sim/_statuses.py" ]; then
    [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" "${host_config[@]}" >/dev/null
    cmake --build "$build" --target snmpd_sim_constants >/dev/null || return 1
  fi
  while IFS= read -r dir; do
    if [ "$dir" = python/snmpd_sim ]; then
      (cd "$build/python" && mypy --no-error-summary snmpd_sim) || bad=1
    else
      mapfile -t group < <(printf '%s\n' "${files[@]}" | awk -v d="$dir" '{ f = $0; sub(/\/[^/]*$/, "", f) } f == d')
      MYPYPATH="$build/python:$root/tests/support" mypy --no-error-summary --follow-imports=silent --cache-dir "$root/build/mypy-cache" "${group[@]}" || bad=1
    fi
  done < <(printf '%s\n' "${files[@]}" | sed 's|/[^/]*$||' | sort -u)
  if ((bad)); then
    echo "pyflakes3, mypy: findings (see above)"
    return 1
  fi
  echo "pyflakes3, mypy: no findings"
}

lua_check() {
  local -a files
  mapfile -t files < <(git ls-files '*.lua')
  echo "luacheck ($(luacheck --version | head -n 1)): ${#files[@]} files"
  luacheck --no-color -q "${files[@]}" || { echo "luacheck: findings (see above)"; return 1; }
  echo "luacheck: no findings"
}

rc=0
if [[ " $checks " == *" tidy "* || " $checks " == *" cppcheck "* ]]; then databases; fi
if [[ " $checks " == *" tidy "* ]]; then tidy || rc=1; fi
if [[ " $checks " == *" cppcheck "* ]]; then cppcheck_all || rc=1; fi
if [[ " $checks " == *" format "* ]]; then format_check || rc=1; fi
if [[ " $checks " == *" shell "* ]]; then shell_check || rc=1; fi
if [[ " $checks " == *" python "* ]]; then python_check || rc=1; fi
if [[ " $checks " == *" lua "* ]]; then lua_check || rc=1; fi
exit "$rc"
