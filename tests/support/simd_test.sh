#!/usr/bin/env bash
# scripts/simd.sh: the daemon it starts is ended by its pid however the
# sourcing script exits (a failure too, and a daemon that never said it
# listens), and its folder goes with it; an EXIT trap the script had set
# before sourcing still runs, with the script's exit status.
#
#   simd_test.sh SIMD
set -euo pipefail
simd=$1
helper=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)/simd.sh
work=$(mktemp -d /tmp/simd-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A daemon that never listens: its pid is the sleep's.
printf '#!/bin/sh\nexec sleep 60\n' >"$work/silent"
chmod +x "$work/silent"

# case_of DAEMON TRIES EXPECTED_START OWN_TRAP: a script (with an EXIT trap
# of its own first when OWN_TRAP is 1) sources the helper, starts DAEMON,
# records what it started and exits 3 (a failing test).
case_of() {
  local daemon=$1 tries=$2 expected=$3 own_trap=$4 code=0 pid dir started
  rm -f "$work/started" "$work/started.own_trap"
  # shellcheck disable=SC2016 # the inner script's own arguments
  SIMD_START_TRIES=$tries bash -c '
    set -euo pipefail
    if [ "$4" = 1 ]; then trap "echo \$? >\"$3.own_trap\"" EXIT; fi
    source "$1"
    started=0
    simd_start "$2" 2>/dev/null || started=$?
    echo "$simd_pid $simd_dir $started" >"$3"
    exit 3' simd_case "$helper" "$daemon" "$work/started" "$own_trap" || code=$?
  [ "$code" = 3 ] || fail "$daemon: the script exited $code, not 3"
  read -r pid dir started <"$work/started"
  [ "$started" = "$expected" ] || fail "$daemon: simd_start returned $started, not $expected"
  [ -n "$pid" ] || fail "$daemon: no pid"
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    fail "$daemon: pid $pid outlived the script"
  fi
  [ ! -e "$dir" ] || fail "$daemon: $dir outlived the script"
  if [ "$own_trap" = 1 ]; then
    [ "$(cat "$work/started.own_trap" 2>/dev/null)" = 3 ] ||
      fail "$daemon: the script's own EXIT trap did not run with status 3"
  fi
  echo "ok: $(basename "$daemon") ended with the script (simd_start: $started, own trap: $own_trap)"
}

case_of "$simd" 500 0 0
case_of "$work/silent" 5 1 0
case_of "$simd" 500 0 1
case_of "$work/silent" 5 1 1
echo "simd.sh ends its daemon ok"
