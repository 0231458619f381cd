#!/usr/bin/env bash
# The whole test run (the README's test command and CI's). The steps, in
# the order they run, are the table below; `scripts/test.sh --list` prints
# it. Every step runs even when an earlier one failed; the run fails when
# any step did, and ends with a summary and "test.sh: N passed, N failed"
# over all suites. Build output goes to build/<dir>.*.log and is shown on
# failure.
#   JOBS=N                  parallel jobs (default: nproc)
#   STEPS="host lint ..."   run only these steps (in the table's order)
#   SNMPD_FUZZ_SECONDS, SNMPD_CAPTURE_FUZZ_SECONDS, SNMPD_DAEMON_FUZZ_SECONDS,
#   SNMPD_SCENARIO_FUZZ_SECONDS   the fuzz step's budgets (default 60, 30, 20, 10)
# A new step is a function and one line of the table.
set -uo pipefail

# name         function        what it does
step_table=(
  "host        host            host build with -Werror (build/host), the whole suite"
  "lint        lint            scripts/lint.sh: clang-tidy, cppcheck and clang-format, any finding fails"
  "asan        asan            the suite under AddressSanitizer + UndefinedBehaviorSanitizer"
  "tsan        tsan            the suite under ThreadSanitizer (clang), the concurrency test among it"
  "valgrind    valgrind_suite  every test program once under valgrind memcheck (not those labelled alloc_hooks)"
  "target      target          hardened target build (powerpc-linux-gnu, e500), the suite under qemu, a target feature against a host-built snmpd-simd"
  "trace       trace_suites    the host and target suites again with the tracer preloaded (JSON on the host, pcap under qemu)"
  "footprint   footprint       scripts/footprint.sh --gate: target sizes and stack per exported function"
  "fuzz        fuzz            scripts/fuzz.sh: the library's, the capture reader's, the daemon's and the scenario loader's fuzzers from their corpora"
  "bench       bench_brief     one brief pass of scripts/bench.sh and of scripts/trace_bench.sh: they build and run"
  "callgrind   callgrind       scripts/bench.sh --count --gate: instructions per call beside the plain C floor, at most 1.05"
  "cpu-profile cpu_profile     the host suite with the C library's string functions of another CPU"
  "debug       debug           build type Debug with -Werror (build/debug), the whole suite"
  "release     release         build type Release with -Werror (build/release), the whole suite"
  "minsizerel  minsizerel      build type MinSizeRel with -Werror (build/minsizerel), the whole suite"
  "hardened    hardened        Debian's hardened flags plus -fstack-clash-protection -fcf-protection (build/hardened), the whole suite"
  "readme      readme          the README's \"Building by hand\" line as written, in a copy of the tree as a fresh clone has it"
  "deb         deb             scripts/deb.sh: the Debian packages built with their tests from a deep clean copy, lintian-clean, unpacked and used from a staging root"
)

root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build
# shellcheck source=configs.sh
source "$root/scripts/configs.sh"
mkdir -p "$out"

step_names=()
for entry in "${step_table[@]}"; do
  read -r name _ <<<"$entry"
  step_names+=("$name")
done
if [ "${1:-}" = --list ]; then
  for entry in "${step_table[@]}"; do
    read -r name _ what <<<"$entry"
    printf '%-12s %s\n' "$name" "$what"
  done
  exit 0
fi
steps=${STEPS:-${step_names[*]}}
for name in $steps; do
  [[ " ${step_names[*]} " == *" $name "* ]] ||
    { echo "test.sh: no step \"$name\" (steps: ${step_names[*]})"; exit 2; }
done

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
  summary+=("$(printf '  %-11s %-7s %5d s' "$name" "$result" $((SECONDS - start)))")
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

# The host build (build/host) that several steps share, configured once in
# a run: warnings as errors, with the compilation database lint reads.
host_configured=
configure_host() {
  [ -n "$host_configured" ] && return 0
  configure "$out/host" "${host_config[@]}" && host_configured=1
}

# The target build (build/ppc) that the target and trace steps share,
# configured once in a run: hardened as the distribution builds it (build
# type None: its flags alone), with the host-built daemon for the
# cross-machine test.
target_configured=
configure_target() {
  [ -n "$target_configured" ] && return 0
  (hardened_flags powerpc &&
    configure "$out/ppc" --fresh -DCMAKE_TOOLCHAIN_FILE="$root/cmake/powerpc-linux-gnu.cmake" \
      -DCMAKE_BUILD_TYPE=None -DSNMPD_CLIENT_WERROR=ON -DSNMPD_CLIENT_HOST_TOOLS_DIR="$out/host/bin") &&
    target_configured=1
}

host() {
  configure_host && build "$out/host" && suite "$out/host"
}

lint() {
  configure_host && BUILD_DIR="$out/host" JOBS="$jobs" bash "$root/scripts/lint.sh"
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
  local cc=clang-$clang_version cxx=clang++-$clang_version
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
  programs=$(ctest --test-dir "$out/valgrind" --show-only=json-v1 | python3 "$root/scripts/valgrind_programs.py") || return 1
  [ -n "$programs" ] || { echo "no test program found in $out/valgrind"; return 1; }
  # shellcheck disable=SC2016 # the inner shell's own arguments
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
  configure_host || return 1
  if ! cmake --build "$out/host" -j"$jobs" --target snmpd-simd snmpd-simctl >"$out/host-tools.build.log" 2>&1; then
    tail -n 80 "$out/host-tools.build.log"
    return 1
  fi
}

# The target build and the whole suite under qemu.
target() {
  host_tools && configure_target && build "$out/ppc" && suite "$out/ppc"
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
  configure_host && build "$out/host" &&
    GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX512F,-AVX2,-ERMS suite_log="$out/cpu-profile.ctest.log" suite "$out/host"
}

# The library, the tests and the examples (no benchmark) in build type TYPE,
# in build/DIR, and the whole suite.
build_type() {
  configure "$out/$2" -DCMAKE_BUILD_TYPE="$1" -DSNMPD_CLIENT_WERROR=ON -DSNMPD_CLIENT_BUILD_BENCH=OFF &&
    build "$out/$2" && suite "$out/$2"
}
debug() { build_type Debug debug; }
release() { build_type Release release; }
minsizerel() { build_type MinSizeRel minsizerel; }

# The README's "Building by hand" line, exactly as written, run in a copy of
# the source tree as a fresh clone has it: tracked files and new ones that
# git does not ignore (so no build/). The copy's path is over 150
# characters, so the whole suite, its socket and docs tests among it, runs
# from a deep checkout (a socket must sit in a short folder of its own).
readme() {
  local copy=$out/readme-clone-d line f rc
  while ((${#copy} <= 150)); do copy+=d; done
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
  configure_host && build "$out/host" || return 1
  # SNMPD_TRACE_CHILDREN: ctest is the first process to load the tracer;
  # the test programs it starts are to trace as well.
  LD_PRELOAD="$out/host/tools/trace/libsnmpd_trace.so" SNMPD_TRACE=/dev/null SNMPD_TRACE_FORMAT=json \
    SNMPD_TRACE_CHILDREN=1 suite "$out/host" || rc=1
  configure_target && build "$out/ppc" || return 1
  QEMU_SET_ENV="LD_PRELOAD=$out/ppc/tools/trace/libsnmpd_trace.so,SNMPD_TRACE=/dev/null,SNMPD_TRACE_FORMAT=pcap,SNMPD_TRACE_CHILDREN=1" \
    suite "$out/ppc" || rc=1
  return "$rc"
}

bench_brief() {
  bash "$root/scripts/bench.sh" --brief && JOBS="$jobs" bash "$root/scripts/trace_bench.sh" --brief
}

footprint() {
  bash "$root/scripts/footprint.sh" --gate
}

fuzz() {
  bash "$root/scripts/fuzz.sh" "${SNMPD_FUZZ_SECONDS:-60}"
}

callgrind() {
  bash "$root/scripts/bench.sh" --count --gate
}

deb() {
  JOBS="$jobs" bash "$root/scripts/deb.sh"
}

for entry in "${step_table[@]}"; do
  read -r name function _ <<<"$entry"
  step "$name" "$function"
done

printf '\n==== summary (%d s)\n' $((SECONDS - run_start))
printf '%s\n' "${summary[@]}"
if ((${#failed_steps[@]})); then
  echo "failed steps: ${failed_steps[*]}"
fi
echo "test.sh: $tests_passed passed, $tests_failed failed"
((${#failed_steps[@]} == 0))
