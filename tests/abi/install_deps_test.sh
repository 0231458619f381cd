#!/usr/bin/env bash
# The package detection of scripts/install-deps.sh, against a stand-in
# dpkg-query that reports a given status for each package: only fully
# installed packages (held or not) count as present.
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stand-in: FAKE_STATUS holds "package=abbrev" lines; a package not
# listed is unknown (no output, exit 1, as dpkg-query does).
cat >"$work/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
pkg=${!#}
while IFS='=' read -r name status; do
  if [ "$name" = "$pkg" ]; then printf '%s' "$status"; exit 0; fi
done <<<"$FAKE_STATUS"
echo "dpkg-query: no packages found matching $pkg" >&2
exit 1
FAKE
chmod +x "$work/dpkg-query"

all=$(bash "$script" --list | sort)
[ -n "$all" ] || { echo "no package list from $script --list"; exit 1; }

fail=0
# check NAME STATUS-OF-EVERY-PACKAGE OVERRIDES EXPECTED-MISSING
check() {
  local name=$1 base=$2 overrides=$3 expected=$4 p got
  local status=$overrides  # first match wins
  for p in $all; do
    [ "$base" = unknown ] || status+="$p=$base"$'\n'
  done
  got=$(FAKE_STATUS=$status DPKG_QUERY="$work/dpkg-query" bash "$script" --missing | sort | tr '\n' ' ')
  expected=$(for p in $expected; do echo "$p"; done | sort | tr '\n' ' ')
  if [ "$got" != "$expected" ]; then
    echo "FAIL $name: missing '$got', expected '$expected'"
    fail=1
  else
    echo "ok   $name"
  fi
}

check "all installed" "ii " "" ""
check "all held and installed" "hi " "" ""
check "nothing known" unknown "" "$all"
check "config files left" "ii " $'valgrind=rc \n' "valgrind"
check "half-configured" "ii " $'cppcheck=iF \n' "cppcheck"
check "reinstallation required" "ii " $'qemu-user=iiR\n' "qemu-user"
check "marked for install, not unpacked" "ii " $'clang-14=in \n' "clang-14"
check "ABI and hardening tools absent" "ii " $'abigail-tools=un \nchecksec=un \ndpkg-dev=rc \n' "abigail-tools checksec dpkg-dev"
check "one unknown" unknown "$(for p in $all; do [ "$p" = googletest ] || printf '%s=ii \n' "$p"; done)" "googletest"
exit $fail
