#!/usr/bin/env bash
# The main job: build, install to a local prefix, and run the example
# feature's whole life against the simulated daemon, then its fault side;
# then the daemon as a process (snmpd-simd) with two features at once.
#   JOBS=N   parallel build jobs (default: nproc)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/demo
prefix=$root/build/install
# shellcheck source=configs.sh
source "$root/scripts/configs.sh"
cmake -S "$root" -B "$build" -DSNMPD_CLIENT_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
cmake --install "$build" >/dev/null && cmake --install "$build" --component examples >/dev/null
echo "installed to $prefix"
export LD_LIBRARY_PATH="$prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
"$prefix/bin/feature_life"
"$prefix/bin/feature_life" --faults

# ---- Second act: the daemon as a process ------------------------------------
# snmpd-simd on a socket of its own, its monitor on; two feature processes
# at once over libmts_socket.so; then the fault side with real time-outs,
# scaled to 50 ms a unit.
bin=$prefix/bin
# shellcheck source=simd.sh
source "$root/scripts/simd.sh"
sock=$simd_sock
echo
echo "==== the daemon as a process: snmpd-simd --socket $sock --monitor"
simd_start "$bin/snmpd-simd" --monitor
head -n 1 "$simd_dir/daemon.out"
"$bin/snmpd-simctl" --socket "$sock" set trap demo link-down 2

echo
echo "---- two features at once: A holds the lock, B waits for it; each sees the other's registration"
"$bin/socket_feature" --socket "$sock" --as A register feature-a lock 1 1 sleep_ms 300 \
  register feature-b unlock 1 1 &
a=$!
"$bin/socket_feature" --socket "$sock" --as B sleep_ms 100 register feature-b register feature-a \
  lock_retry 2 2 100 trap demo link-down unlock 2 2 &
b=$!
wait "$a" "$b"

echo
echo "---- the monitor: one decoded line per request and answer (excerpt)"
grep -E "FEATURE_REG SNMP_OP_SET token=1 |CONF_LOCK" "$simd_dir/daemon.out" | head -n 6
echo
echo "---- snmpd-simctl state"
"$bin/snmpd-simctl" --socket "$sock" state

echo
echo "---- the fault side, time unit 50 ms (MTS_SOCKET_TIME_UNIT_MS=50)"
export MTS_SOCKET_TIME_UNIT_MS=50
"$bin/snmpd-simctl" --socket "$sock" knob stall 1
"$bin/socket_feature" --socket "$sock" --as C --timed lock 3 3
"$bin/snmpd-simctl" --socket "$sock" knob stall 0
echo "stopping the daemon (pid $simd_pid)"
simd_stop
"$bin/socket_feature" --socket "$sock" --as C --timed register feature-c register_async feature-c lock 3 3
echo
