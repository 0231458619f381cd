#!/usr/bin/env bash
# A target-built feature under qemu-ppc against a host-built snmpd-simd over
# one socket: the records' byte order end to end, across two machines'
# code. Arguments: the host daemon, the host control program, then the
# feature's command line (emulator first).
set -euo pipefail
simd=$1 simctl=$2
shift 2
# shellcheck source=../../../scripts/simd.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/simd.sh"
sock=$simd_sock
simd_start "$simd" || { echo "the daemon did not start"; exit 1; }

"$simctl" --socket "$sock" set trap grp link-down 3 >/dev/null
"$simctl" --socket "$sock" set counter_cache 11 22 33 44 >/dev/null
out=$("$@" --socket "$sock" --as ppc register ppc-feature register ppc-feature register_async ppc-async \
  lock 0x01020304 7 trap grp link-down counter_cache change_time passwd operator ABCDEFGH 01234567 \
  map ppc-feature tag1 9)
echo "$out"
state=$("$simctl" --socket "$sock" state)
echo "$state"

# Lines by their words, whatever the column widths.
expect() { tr -s ' ' <<<"$2" | grep -qF -- "$1" || { echo "missing: $1"; exit 1; }; }
expect '[ppc] snmp_register_feature("ppc-feature") 0x00000000 SNMP_STATUS_SUCCESS' "$out"
expect '[ppc] snmp_register_feature("ppc-feature") 0x5d000001 MTS_SIM_EXISTS' "$out"
expect "[ppc] daemon's status 0x00000000" "$out"
expect '[ppc] snmpd_conf_lock({0x01020304, 7}) 0x00000000 SNMP_STATUS_SUCCESS' "$out"
expect '[ppc] trap status 3' "$out"
expect '[ppc] counter cache 11 22 33 44' "$out"
expect '[ppc] change time 000000006955b900' "$out"
expect '"features":["ppc-async","ppc-feature"]' "$state"
expect '"lock_owner":[16909060,7]' "$state"
expect '"password_updates":{"operator":1}' "$state"
expect '"sap_maps":[{"feature":"ppc-feature","tag":"tag1","sap_id":9}]' "$state"
echo "cross-machine exchange ok"
