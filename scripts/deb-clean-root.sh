#!/usr/bin/env bash
# The Debian packages built as a buildd builds them: in a clean Debian 12
# root (mmdebstrap --variant=apt bookworm) that holds build-essential and
# what `apt-get build-dep ./` installs, nothing else, by an unprivileged
# user (uid 1000), with the tests on (Debian's default). The root is made
# in a temporary folder and thrown away; the packages and the build's log
# are copied out to build/deb-clean-root/.
#   JOBS=N      parallel jobs (default: nproc)
#   MIRROR=URL  the Debian mirror (default: mmdebstrap's own choice, the
#               machine's apt sources)
# Needs root (mmdebstrap's root mode, chroot) and the Debian mirror; the
# test command leaves it out, the deb step builds with tests on in this
# machine's root (scripts/deb.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/deb-clean-root
# shellcheck source=configs.sh
source "$root/scripts/configs.sh"

[ "$(id -u)" = 0 ] || { echo "deb-clean-root: needs root (mmdebstrap in root mode)"; exit 1; }
command -v mmdebstrap >/dev/null || { echo "mmdebstrap not found (scripts/install-deps.sh)"; exit 1; }

rm -rf "$out" && mkdir -p "$out/src"
# The tree as a fresh clone has it: tracked files and new ones git does
# not ignore.
git -C "$root" ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$root/$f" ] && printf '%s\0' "$f"; done |
  tar -C "$root" --null -T - -cf - | tar -C "$out/src" -xf -

# Each hook runs in the new root; "$1" is its path. The build runs as
# uid 1000 with no HOME of root's and no variable of this shell.
build_as_user="cd /build/src && env -i PATH=/usr/bin:/bin HOME=/build LANG=C.UTF-8 \
DEB_BUILD_OPTIONS=parallel=$jobs dpkg-buildpackage -us -uc -b"
mirror=()
[ -n "${MIRROR:-}" ] && mirror=("$MIRROR")
start=$SECONDS
status=0
# (The hooks' "$1" is mmdebstrap's, the root's path: single quotes on purpose.)
# shellcheck disable=SC2016
mmdebstrap --variant=apt --include=build-essential \
  --customize-hook='mkdir -p "$1/build"' \
  --customize-hook="copy-in $out/src /build" \
  --customize-hook='chroot "$1" sh -c "cd /build/src && DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -q ./"' \
  --customize-hook='chroot "$1" useradd --uid 1000 --home-dir /build builder' \
  --customize-hook='chroot "$1" chown -R builder /build' \
  --customize-hook="chroot \"\$1\" runuser -u builder -- sh -c '$build_as_user' >$out/build.log 2>&1 \
|| { tail -n 80 $out/build.log; exit 1; }" \
  --customize-hook="mkdir -p $out/result && cp \"\$1\"/build/*.deb $out/result/" \
  bookworm /dev/null "${mirror[@]}" >"$out/mmdebstrap.log" 2>&1 || status=$?
if [ "$status" != 0 ]; then
  tail -n 100 "$out/mmdebstrap.log"
  echo "deb-clean-root: FAILED after $((SECONDS - start)) s (logs: $out/mmdebstrap.log, $out/build.log)"
  exit 1
fi
grep -E '^[0-9]+% tests passed' "$out/build.log" || true
ls "$out/result"/*.deb
echo "deb-clean-root: packages built with their tests in a clean bookworm root as uid 1000 in $((SECONDS - start)) s"
