#!/usr/bin/env bash
# The command blocks of docs/tracing.md, docs/replay.md and
# docs/host-daemon.md, run from an installation as a feature team has it:
# the programs from its bin/ on PATH, the features built against it with
# pkg-config, nothing of the source or build tree.
#
# installed_pages.sh SOURCE WORK BINDIR LIBDIR DATADIR
#   SOURCE  the source tree (its docs/ and examples/)
#   WORK    a fresh directory for the runs
#   BINDIR, LIBDIR, DATADIR  the installation's directories (LIBDIR holds
#           pkgconfig/ and the libraries)
set -euo pipefail
source=$1 work=$2 bindir=$3 libdir=$4 datadir=$5
commands=$source/tests/examples/page_commands.sh
rm -rf "$work"
mkdir -p "$work/features"

# The features: the example that registers (over the stand-in), and the
# one over the socket transport, from the installation alone.
export PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_LIBDIR=$libdir/pkgconfig
# (pkg-config's flags are words to split: read into arrays)
read -ra standin <<<"$(pkg-config --cflags --libs snmpd_client mts_standin)"
read -ra socket <<<"$(pkg-config --cflags --libs snmpd_client mts_socket)"
cc -std=c99 "$source/examples/register_feature.c" -o "$work/features/my_feature" "${standin[@]}" -Wl,-rpath,"$libdir"
cc -std=c99 "$source/examples/socket_feature.c" -o "$work/features/socket_feature" "${socket[@]}" -Wl,-rpath,"$libdir"
mkdir -p "$work/box"
ln -s "$work/features/my_feature" "$work/box/my_feature"

dirs=(BIN="$bindir" LIBDIR="$libdir" DATADIR="$datadir")
bash "$commands" "$source/docs/tracing.md" trace-installed,wireshark-installed,wireshark-latency,wireshark-srt "$work/tracing" \
  LINK=my_feature="$work/features/my_feature" "${dirs[@]}"
# replay.md: recorded "on the box" (the feature on PATH), checked in CI
# (the host build of the same feature), its report page written.
bash "$commands" "$source/docs/replay.md" record,check-in,ci,report "$work/replay" \
  LINK=build/my_feature="$work/features/my_feature" BIN="$work/box" "${dirs[@]}"
bash "$commands" "$source/docs/host-daemon.md" session "$work/host-daemon" \
  LINK=socket_feature="$work/features/socket_feature" "${dirs[@]}"
echo "the pages' commands ran from the installation in $bindir"
