#!/usr/bin/env bash
# examples/feature_skeleton, built once, on every transport chosen by the
# environment alone: snmpd-simd over the socket transport it is linked
# with; the stand-in preloaded, simulated, with a fault rule, and scripted
# from a preloaded script; snmpd-replay check against the capture of its
# live run. With --emulator, the target-built program under qemu against
# the host's daemon and on the target's stand-in.
#
#   feature_skeleton.sh SIMD SIMCTL SKELETON STANDIN SCRIPT [TRACER REPLAY] [--emulator "qemu-ppc ..."]
#
# Every process has a time limit; the daemon is ended by its pid.
set -euo pipefail
simd=$1 simctl=$2 skeleton=$3 standin=$4 script=$5
shift 5
tracer='' replay='' emulator=()
if [ "${1-}" = --emulator ]; then
  read -r -a emulator <<<"$2"
else
  tracer=${1-} replay=${2-}
fi
# shellcheck source=../../scripts/simd.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/simd.sh"
dir=$simd_dir sock=$simd_sock
fail() { echo "FAIL: $*"; exit 1; }

# run VAR=VALUE... : the skeleton with those variables (qemu's -E under the
# emulator); stdout to $dir/out, stderr to $dir/err, exit status in $code.
run() {
  local -a env=() qemu_env=()
  local v
  for v in "$@"; do env+=("$v"); qemu_env+=(-E "$v"); done
  code=0
  if [ ${#emulator[@]} -gt 0 ]; then
    timeout 120 env SNMPD_SIM_SOCKET="$sock" "${emulator[@]}" "${qemu_env[@]}" "$skeleton" >"$dir/out" 2>"$dir/err" || code=$?
  else
    timeout 60 env SNMPD_SIM_SOCKET="$sock" "${env[@]}" "$skeleton" >"$dir/out" 2>"$dir/err" || code=$?
  fi
}
# The status words of the line of one call.
line_of() { tr -s ' ' <"$dir/out" | grep -F -- "$1 " || true; }

simd_start "$simd" || fail "the daemon did not start"

# 1. The daemon process, through the socket transport it is linked with
# (and traced, for the replay below).
if [ -n "$tracer" ]; then
  run LD_PRELOAD="$tracer" SNMPD_TRACE="$dir/live.pcap" SNMPD_TRACE_FORMAT=pcap
else
  run
fi
[ "$code" = 0 ] || { cat "$dir/out" "$dir/err"; fail "against snmpd-simd: exit $code"; }
cp "$dir/out" "$dir/live.out"
[ "$(line_of snmpd_conf_lock)" = "snmpd_conf_lock 0x00000000 SNMP_STATUS_SUCCESS" ] || fail "lock: $(cat "$dir/out")"
"$simctl" --socket "$sock" state >"$dir/state"
grep -qF '"mibs":["SKELETON-MIB"]' "$dir/state" || fail "the daemon holds no MIB: $(cat "$dir/state")"
grep -qF '"features":[]' "$dir/state" || fail "the feature stayed registered"
echo "ok: against snmpd-simd"

# The daemon stops: what follows reaches none.
simd_stop

# 2. The stand-in, preloaded: simulated, the same lines.
run LD_PRELOAD="$standin"
if [ "$code" != 0 ] || ! cmp -s "$dir/out" "$dir/live.out"; then
  cat "$dir/out" "$dir/err"
  fail "stand-in, simulated: exit $code"
fi
echo "ok: on the stand-in, simulated"

# ... with a fault rule: the lock busy, said by the stand-in when asked.
run LD_PRELOAD="$standin" MTS_SIM_FAULTS="1830#1:status=0x5D000003" MTS_SOCKET_DEBUG=1
[ "$code" = 1 ] || fail "stand-in, fault rule: exit $code"
[ "$(line_of snmpd_conf_lock)" = "snmpd_conf_lock 0x5d000003 " ] || fail "fault rule: $(cat "$dir/out")"
grep -qF "libmts_standin: answering in simulated mode" "$dir/err" || fail "debug: no mode: $(cat "$dir/err")"
grep -qF "libmts_standin: opcode 1830: a fault rule answers status 0x5D000003" "$dir/err" ||
  fail "debug: no rule: $(cat "$dir/err")"
grep -qF "libmts_standin: mts_socket_open: handle 1 is in-process" "$dir/err" || fail "debug: no endpoint"
echo "ok: on the stand-in, with a fault rule"

# ... scripted, from a preloaded script: every request answered busy.
run LD_PRELOAD="$standin:$script"
[ "$code" = 1 ] || fail "stand-in, scripted: exit $code"
[ "$(line_of snmp_register_feature)" = "snmp_register_feature 0x5d000003 " ] || fail "scripted: $(cat "$dir/out")"
[ "$(line_of snmp_load_asap_mib)" = "snmp_load_asap_mib 0x5d000003 " ] || fail "scripted: $(cat "$dir/out")"
echo "ok: on the stand-in, scripted"

# 3. snmpd-replay check, the program as it is, against its live run.
if [ -n "$replay" ]; then
  code=0
  timeout 60 "$replay" check "$dir/live.pcap" -- "$skeleton" >"$dir/out" 2>"$dir/err" || code=$?
  if [ "$code" != 0 ] || ! grep -q "^no divergence$" "$dir/out"; then
    cat "$dir/out" "$dir/err"
    fail "replay: exit $code"
  fi
  echo "ok: replayed by snmpd-replay check"
fi
echo "one program on every transport ok"
