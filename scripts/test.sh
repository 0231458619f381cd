#!/usr/bin/env bash
# The whole test run (the README's test command and CI's):
#   1. host build with -Werror and the host suite
#   2. clang-tidy and cppcheck on src/ and include/ (scripts/lint.sh)
#   3. the host suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   4. the host suite under ThreadSanitizer (clang), the concurrency test
#      among it
#   5. every test program under valgrind memcheck, once each (programs
#      labelled alloc_hooks, which replace malloc, are left out)
#   6. the target build (powerpc-linux-gnu, e500) and the suite under qemu,
#      with a target feature against a host-built snmpd-simd
#   6b. trace: the host and target suites again with the transport tracer
#      preloaded and tracing (trace_suites)
#   7. the target footprint (scripts/footprint.sh --gate: writable data and
#      stack budgets fail, the .text goal is reported)
#   8. the fuzzer for SNMPD_FUZZ_SECONDS (default 60) from the checked-in
#      corpus (scripts/fuzz.sh)
#   9. one brief benchmark pass, to prove it builds and runs (scripts/bench.sh),
#      and one of the tracer's overhead (scripts/trace_bench.sh)
#  10. the host suite again under another CPU profile of the C library
#      (GLIBC_TUNABLES: no AVX-512, AVX2 or ERMS string functions)
#  11. the host suite in the other build types: Debug, Release, MinSizeRel
#  12. a hardened build as Debian makes it (dpkg-buildflags, hardening=+all,
#      with -fstack-clash-protection and -fcf-protection) and the host suite;
#      the target build of step 6 takes the same flags (but -fcf-protection)
#  13. the README's "Building by hand" line, exactly as written, in a copy
#      of the source tree as a fresh clone has it
#  14. instructions per call of every exported function beside its plain C
#      baseline, under callgrind: fails on a ratio above 1.05
#      (scripts/bench.sh --count --gate)
#  15. deb: the Debian packages built from a clean copy (tests off),
#      lintian-clean, unpacked into a staging root and used from there
#      (scripts/deb.sh)
# Every step runs even when an earlier one failed; the run fails when any
# step did. Build output goes to build/<step>.*.log and is shown on failure.
#   JOBS=N   parallel jobs (default: nproc)
#   STEPS="host lint ..."   run only these steps
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build
jobs=${JOBS:-$(nproc)}
steps=${STEPS:-host lint asan tsan valgrind target trace footprint fuzz bench callgrind cpu-profile debug release minsizerel hardened readme deb}
mkdir -p "$out"

failed_steps=()
summary=()
tests_passed=0
tests_failed=0
run_start=$SECONDS

wanted() { [[ " $steps " == *" $1 "* ]]; }

step() {
  local name=$1
  shift
  wanted "$name" || return 0
  local start=$SECONDS result=ok
  printf '\n==== %s\n' "$name"
  if ! "$@"; then
    result=FAILED
    failed_steps+=("$name")
  fi
  summary+=("$(printf '  %-10s %-7s %5d s' "$name" "$result" $((SECONDS - start)))")
}

configure() {
  local dir=$1
  shift
  if ! cmake -S "$root" -B "$dir" "$@" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"
    return 1
  fi
}

build() {
  local dir=$1
  if ! cmake --build "$dir" -j"$jobs" >"$dir.build.log" 2>&1; then
    tail -n 80 "$dir.build.log"
    echo "build failed: $dir (full log: $dir.build.log)"
    return 1
  fi
}

# ctest with its closing lines; the counts go into the run's total.
# suite_log names the log (default DIR.ctest.log).
suite() {
  local dir=$1
  shift
  local log=${suite_log:-$dir.ctest.log}
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  count_tests "$log" || rc=1
  return "$rc"
}

# Adds the counts of ctest's closing line in LOG to the run's total.
count_tests() {
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    tests_failed=$((tests_failed + BASH_REMATCH[1]))
    tests_passed=$((tests_passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  else
    echo "no test ran ($1)"
    return 1
  fi
}

host() {
  configure "$out/host" -DSNMPD_CLIENT_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON &&
    build "$out/host" && suite "$out/host"
}

lint() {
  [ -f "$out/host/compile_commands.json" ] ||
    configure "$out/host" -DSNMPD_CLIENT_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON || return 1
  BUILD_DIR="$out/host" JOBS="$jobs" bash "$root/scripts/lint.sh"
}

asan() {
  configure "$out/asan" -DSNMPD_CLIENT_SANITIZE=address,undefined -DSNMPD_CLIENT_WERROR=ON \
    -DSNMPD_CLIENT_BUILD_EXAMPLES=OFF &&
    build "$out/asan" &&
    ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 suite "$out/asan"
}

tsan() {
  # clang's ThreadSanitizer; gcc's works too, but keeps its run-time in
  # the library's NEEDED list.
  local cc=clang-14 cxx=clang++-14
  command -v "$cxx" >/dev/null || { cc=gcc; cxx=g++; }
  CC=$cc CXX=$cxx configure "$out/tsan" -DSNMPD_CLIENT_SANITIZE=thread -DSNMPD_CLIENT_WERROR=ON \
    -DSNMPD_CLIENT_BUILD_EXAMPLES=OFF &&
    build "$out/tsan" &&
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 suite "$out/tsan"
}

valgrind_suite() {
  # Every GoogleTest program runs once, whole, under memcheck (one process
  # per program, not per test case: memcheck's start-up dominates
  # otherwise); an error or a definite or indirect leak makes it exit 99.
  # Programs labelled alloc_hooks replace malloc and are left out.
  configure "$out/valgrind" -DSNMPD_CLIENT_WERROR=ON -DSNMPD_CLIENT_BUILD_EXAMPLES=OFF &&
    build "$out/valgrind" || return 1
  local programs
  programs=$(ctest --test-dir "$out/valgrind" --show-only=json-v1 | python3 -c '
import json, sys
seen = {}
def values(t, name):
    v = [p["value"] for p in t.get("properties", []) if p["name"] == name]
    return [x for y in v for x in (y if isinstance(y, list) else [y])]
for t in json.load(sys.stdin)["tests"]:
    cmd = t.get("command") or []
    if cmd and any(a.startswith("--gtest_filter") for a in cmd) and "alloc_hooks" not in values(t, "LABELS") \
            and cmd[0] not in seen:
        seen[cmd[0]] = values(t, "ENVIRONMENT")
# one line a program: the program, then its tests environment
print("\n".join(" ".join([p] + env) for p, env in seen.items()))') || return 1
  [ -n "$programs" ] || { echo "no test program found in $out/valgrind"; return 1; }
  printf '%s\n' "$programs" | xargs -P "$jobs" -I{} sh -c \
    'set -- $1; p=$1; shift
     env "$@" valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
       --track-origins=yes "$p" >"$p.valgrind.log" 2>&1; echo "$? $p"' sh {} >"$out/valgrind.results"
  local rc=0 code program passed failed
  while read -r code program; do
    passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$program.valgrind.log" | tail -n 1)
    failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below:.*/\1/p' "$program.valgrind.log" | tail -n 1)
    tests_passed=$((tests_passed + ${passed:-0}))
    tests_failed=$((tests_failed + ${failed:-0}))
    if [ "$code" != 0 ]; then
      rc=1
      [ -n "$failed" ] || tests_failed=$((tests_failed + 1))
      echo "FAILED under valgrind (exit $code): $program"
      tail -n 60 "$program.valgrind.log"
    else
      echo "ok under valgrind: $program (${passed:-0} tests)"
    fi
  done <"$out/valgrind.results"
  return "$rc"
}

# Debian's hardened build flags for ARCH (host or powerpc), exported as
# CFLAGS, CXXFLAGS, CPPFLAGS and LDFLAGS for a configure in this (sub)shell:
# dpkg-buildflags with hardening=+all, run from the source tree (its
# -ffile-prefix-map), plus -fstack-clash-protection and on x86-64
# -fcf-protection, which newer dpkg and Yocto's security flags also set.
# CMake does not read CPPFLAGS; as Debian's cmake build does, they go into
# CFLAGS and CXXFLAGS too.
hardened_flags() {
  local arch=$1 extra=-fstack-clash-protection v
  local -a get=(env DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get)
  if [ "$arch" = host ]; then
    [ "$(uname -m)" = x86_64 ] && extra+=" -fcf-protection"
  else
    get=(env DEB_HOST_ARCH="$arch" "${get[@]}")
  fi
  command -v dpkg-buildflags >/dev/null || { echo "dpkg-buildflags not found (package dpkg-dev)"; return 1; }
  for v in CPPFLAGS CFLAGS CXXFLAGS LDFLAGS; do
    printf -v "$v" '%s' "$(cd "$root" && "${get[@]}" "$v")" || return 1
  done
  [[ $CFLAGS == *-fstack-protector* && $CPPFLAGS == *-D_FORTIFY_SOURCE* && $LDFLAGS == *now* ]] ||
    { echo "dpkg-buildflags gave no hardening flags: '$CFLAGS' '$CPPFLAGS' '$LDFLAGS'"; return 1; }
  CFLAGS+=" $CPPFLAGS $extra"
  CXXFLAGS+=" $CPPFLAGS $extra"
  export CPPFLAGS CFLAGS CXXFLAGS LDFLAGS
  echo "CXXFLAGS=$CXXFLAGS"
  echo "LDFLAGS=$LDFLAGS"
}

# snmpd-simd and snmpd-simctl for this machine: the target suite runs a
# feature under qemu against them (tests/platform/socket/cross_machine.sh).
host_tools() {
  [ -f "$out/host/CMakeCache.txt" ] ||
    configure "$out/host" -DSNMPD_CLIENT_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON || return 1
  if ! cmake --build "$out/host" -j"$jobs" --target snmpd-simd snmpd-simctl >"$out/host-tools.build.log" 2>&1; then
    tail -n 80 "$out/host-tools.build.log"
    return 1
  fi
}

# The target build is a hardened one, as the distribution builds it (build
# type None: its flags alone), and runs the whole suite under qemu.
target() {
  host_tools &&
    (hardened_flags powerpc &&
      configure "$out/ppc" --fresh -DCMAKE_TOOLCHAIN_FILE="$root/cmake/powerpc-linux-gnu.cmake" \
        -DCMAKE_BUILD_TYPE=None -DSNMPD_CLIENT_WERROR=ON -DSNMPD_HOST_TOOLS_DIR="$out/host/bin") &&
    build "$out/ppc" && suite "$out/ppc"
}

hardened() {
  (hardened_flags host &&
    configure "$out/hardened" --fresh -DCMAKE_BUILD_TYPE=None -DSNMPD_CLIENT_WERROR=ON \
      -DSNMPD_CLIENT_BUILD_BENCH=OFF) &&
    build "$out/hardened" && suite "$out/hardened"
}

# The host suite under another CPU profile: the C library's string
# functions without AVX-512, AVX2 and ERMS (SSE2/AVX variants), whatever
# this machine's CPU would select.
cpu_profile() {
  { [ -f "$out/host/CMakeCache.txt" ] || configure "$out/host" -DSNMPD_CLIENT_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON; } &&
    build "$out/host" &&
    GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX512F,-AVX2,-ERMS suite_log="$out/cpu-profile.ctest.log" suite "$out/host"
}

# The library, the tests and the examples (no benchmark) in build type TYPE,
# in build/DIR, and the whole suite.
build_type() {
  configure "$out/$2" -DCMAKE_BUILD_TYPE="$1" -DSNMPD_CLIENT_WERROR=ON -DSNMPD_CLIENT_BUILD_BENCH=OFF &&
    build "$out/$2" && suite "$out/$2"
}

# The README's "Building by hand" line, exactly as written, run in a copy of
# the source tree as a fresh clone has it: tracked files and new ones that
# git does not ignore (so no build/).
readme() {
  local copy=$out/readme-clone line f rc
  line=$(awk '/^## Building by hand/ { section = 1 } section && /^cmake -S / { print; exit }' "$root/README.md")
  [ -n "$line" ] || { echo "no cmake line under \"Building by hand\" in README.md"; return 1; }
  rm -rf "$copy" && mkdir -p "$copy" || return 1
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$root/$f" ] && printf '%s\0' "$f"; done |
    tar -C "$root" --null -T - -cf - | tar -C "$copy" -xf - || return 1
  # (nproc answers OMP_NUM_THREADS when it is set: JOBS holds here too)
  echo "$ $line"
  (cd "$copy" && OMP_NUM_THREADS=$jobs bash -c "$line") >"$out/readme.log" 2>&1
  rc=$?
  tail -n 25 "$out/readme.log"
  count_tests "$out/readme.log" || rc=1
  return "$rc"
}

trace_suites() {
  # The suites again with libsnmpd_trace.so preloaded and tracing (to
  # nowhere): the same outcome as without it, on the host (JSON) and for
  # the target under qemu (pcap). Reuses the host and target builds.
  local rc=0
  [ -f "$out/host/CMakeCache.txt" ] ||
    configure "$out/host" -DSNMPD_CLIENT_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON || return 1
  build "$out/host" || return 1
  LD_PRELOAD="$out/host/tools/trace/libsnmpd_trace.so" SNMPD_TRACE=/dev/null SNMPD_TRACE_FORMAT=json \
    suite "$out/host" || rc=1
  [ -f "$out/ppc/CMakeCache.txt" ] ||
    configure "$out/ppc" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/powerpc-linux-gnu.cmake" -DSNMPD_CLIENT_WERROR=ON ||
    return 1
  build "$out/ppc" || return 1
  QEMU_SET_ENV="LD_PRELOAD=$out/ppc/tools/trace/libsnmpd_trace.so,SNMPD_TRACE=/dev/null,SNMPD_TRACE_FORMAT=pcap" \
    suite "$out/ppc" || rc=1
  return "$rc"
}

bench_brief() {
  bash "$root/scripts/bench.sh" --brief && JOBS="$jobs" bash "$root/scripts/trace_bench.sh" --brief
}

footprint() {
  bash "$root/scripts/footprint.sh" --gate
}

step host host
step lint lint
step asan asan
step tsan tsan
step valgrind valgrind_suite
step target target
step trace trace_suites
step footprint footprint
step fuzz bash "$root/scripts/fuzz.sh" "${SNMPD_FUZZ_SECONDS:-60}"
step bench bench_brief
step callgrind bash "$root/scripts/bench.sh" --count --gate
step cpu-profile cpu_profile
step debug build_type Debug debug
step release build_type Release release
step minsizerel build_type MinSizeRel minsizerel
step hardened hardened
step readme readme
step deb env JOBS="$jobs" bash "$root/scripts/deb.sh"

printf '\n==== summary (%d s)\n' $((SECONDS - run_start))
printf '%s\n' "${summary[@]}"
if ((${#failed_steps[@]})); then
  echo "failed steps: ${failed_steps[*]}"
fi
echo "test.sh: $tests_passed passed, $tests_failed failed"
((${#failed_steps[@]} == 0))
