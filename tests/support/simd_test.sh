#!/usr/bin/env bash
# tests/support/simd.sh: the daemon it starts is ended by its pid however
# the sourcing script exits (a failure too, and a daemon that never said it
# listens), and its folder goes with it.
#
#   simd_test.sh SIMD
set -euo pipefail
simd=$1
helper=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/simd.sh
work=$(mktemp -d /tmp/simd-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A daemon that never listens: its pid is the sleep's.
printf '#!/bin/sh\nexec sleep 60\n' >"$work/silent"
chmod +x "$work/silent"

# case DAEMON TRIES EXPECTED_START: a script sources the helper, starts
# DAEMON, records what it started and exits 3 (a failing test).
case_of() {
  local daemon=$1 tries=$2 expected=$3 code=0 pid dir started
  # shellcheck disable=SC2016 # the inner script's own arguments
  SIMD_START_TRIES=$tries bash -c '
    source "$1"
    started=0
    simd_start "$2" 2>/dev/null || started=$?
    echo "$simd_pid $simd_dir $started" >"$3"
    exit 3' simd_case "$helper" "$daemon" "$work/started" || code=$?
  [ "$code" = 3 ] || fail "$daemon: the script exited $code, not 3"
  read -r pid dir started <"$work/started"
  [ "$started" = "$expected" ] || fail "$daemon: simd_start returned $started, not $expected"
  [ -n "$pid" ] || fail "$daemon: no pid"
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    fail "$daemon: pid $pid outlived the script"
  fi
  [ ! -e "$dir" ] || fail "$daemon: $dir outlived the script"
  echo "ok: $(basename "$daemon") ended with the script (simd_start: $started)"
}

case_of "$simd" 500 0
case_of "$work/silent" 5 1
echo "simd.sh ends its daemon ok"
