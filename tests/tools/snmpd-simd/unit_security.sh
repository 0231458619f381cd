#!/usr/bin/env bash
# The user service's confinement as systemd rates it, offline (no running
# manager): systemd-analyze security --user --offline=true on the built
# unit, whose rating must be the one docs/host-daemon.md states (a
# directive dropped raises it; one added that lowers it asks for the page
# to say so).
#   unit_security.sh SERVICE_UNIT DOCS_PAGE
set -euo pipefail
unit=$1 page=$2
command -v systemd-analyze >/dev/null || { echo "systemd-analyze not found (package systemd)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/units" "$work/runtime"
cp "$unit" "$work/units/snmpd-simd.service"
report=$(cd "$work/units" && XDG_RUNTIME_DIR=$work/runtime \
  systemd-analyze security --user --offline=true --no-pager snmpd-simd.service 2>&1) || true
rating=$(sed -n 's/.*Overall exposure level for snmpd-simd\.service: \([0-9.]* [A-Z]*\).*/\1/p' <<<"$report")
[ -n "$rating" ] || { echo "no rating from systemd-analyze:"; echo "$report"; exit 1; }
# shellcheck disable=SC2016 # the backquotes are the page's Markdown
stated=$(sed -n 's/.*`systemd-analyze security --user --offline=true snmpd-simd\.service` rates it \([0-9.]* [A-Z]*\).*/\1/p' "$page")
[ -n "$stated" ] || { echo "$page states no rating (\"... rates it N.N LEVEL\")"; exit 1; }
if [ "$rating" != "$stated" ]; then
  echo "$report"
  echo "snmpd-simd.service is rated $rating, $page says $stated"
  exit 1
fi
echo "snmpd-simd.service: exposure $rating, as $page says"
