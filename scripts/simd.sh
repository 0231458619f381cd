# Sourced by the scripts and the tests' shell scripts that run snmpd-simd:
# the daemon on a socket in a fresh folder, waited for until it says it
# listens, and ended by its pid whenever the script exits.
#
#   simd_start SIMD [ARG...]  starts SIMD --socket "$simd_sock" ARG..., its
#                             output in $simd_dir/daemon.out; returns 1, the
#                             output on stderr, if it has not said it listens
#                             within SIMD_START_TRIES turns of 20 ms (500: 10 s)
#                             or ended before
#   simd_stop                 ends the daemon by its pid and waits for it;
#                             returns the daemon's exit status (0 when no
#                             daemon runs)
#   simd_cleanup              simd_stop, and simd_dir removed
#
# simd_dir is made on sourcing, under /tmp (sun_path holds 108 bytes, and a
# build folder may be deep), for the script's own files too; simd_sock is
# the socket there, simd_pid the daemon's pid while it runs. Sourcing sets
# an EXIT trap that runs simd_cleanup and then the EXIT trap the script had
# set before, if any (a script that sets its own EXIT trap after sourcing
# calls simd_cleanup from it); a hang-up, an interrupt or a termination
# exits, and so runs it too.
# shellcheck shell=bash

simd_dir=$(mktemp -d /tmp/simd.XXXXXX)
simd_sock=$simd_dir/sock
simd_pid=

simd_stop() {
  local status=0
  if [ -n "$simd_pid" ]; then
    kill "$simd_pid" 2>/dev/null || true
    wait "$simd_pid" 2>/dev/null || status=$?
    simd_pid=
  fi
  return "$status"
}

simd_cleanup() {
  simd_stop || true
  rm -rf "$simd_dir"
}

# The script's own EXIT trap, as `trap -p` quotes it: trap -- 'COMMAND' EXIT.
eval "simd_outer_trap=($(trap -p EXIT))"
simd_outer_exit=${simd_outer_trap[2]-}
unset simd_outer_trap
simd_exit() {
  local status=$?
  simd_cleanup
  if [ -n "$simd_outer_exit" ]; then
    # The script's own trap runs as it would have, with the status the
    # script exits with in $? (errexit off: under it, (exit N) would end
    # the trap here).
    set +e
    (exit "$status")
    eval "$simd_outer_exit"
  fi
}
trap simd_exit EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

simd_start() {
  local simd=$1 try
  shift
  "$simd" --socket "$simd_sock" "$@" >"$simd_dir/daemon.out" 2>&1 &
  simd_pid=$!
  for ((try = 0; try < ${SIMD_START_TRIES:-500}; ++try)); do
    grep -qxF "snmpd-simd: listening on $simd_sock" "$simd_dir/daemon.out" && return 0
    kill -0 "$simd_pid" 2>/dev/null || break
    sleep 0.02
  done
  cat "$simd_dir/daemon.out" >&2
  echo "snmpd-simd did not say it listens on $simd_sock" >&2
  return 1
}
