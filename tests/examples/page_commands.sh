#!/usr/bin/env bash
# Runs one command block of a docs page exactly as it stands: the sh block
# after the line "<!-- commands: NAME -->".
#
# page_commands.sh PAGE NAME WORK [LINK=TARGET]... [COPY=SOURCE]... [VAR=VALUE]...
#   WORK         a fresh directory the commands run in
#   LINK=TARGET  WORK/LINK becomes a symbolic link to TARGET (a build tree
#                the page names, e.g. build/snmpd-client)
#   COPY=SOURCE  WORK/COPY becomes a copy of the directory SOURCE
#   VAR=VALUE    exported to the commands (VALUE relative to WORK)
set -euo pipefail
page=$1 name=$2 work=$3
shift 3

rm -rf "$work"
mkdir -p "$work"
for arg in "$@"; do
  case $arg in
    LINK=*) link_or_copy=${arg#LINK=} ;;
    COPY=*) link_or_copy=${arg#COPY=} ;;
    *) link_or_copy= ;;
  esac
  if [ -n "$link_or_copy" ]; then
    path=${link_or_copy%%=*} target=${link_or_copy#*=}
    mkdir -p "$(dirname "$work/$path")"
    case $arg in
      LINK=*) ln -s "$target" "$work/$path" ;;
      COPY=*) cp -r "$target" "$work/$path" ;;
    esac
  else
    export "${arg%%=*}=$work/${arg#*=}"
  fi
done

block=$(awk -v head="<!-- commands: $name -->" '
  $0 == head { found = 1; next }
  found == 1 && /^```/ { found = 2; next }
  found == 2 && /^```/ { exit }
  found == 2 { print }' "$page")
if [ -z "$block" ]; then
  echo "$page: no command block \"$name\""
  exit 1
fi
printf 'running the "%s" commands of %s in %s:\n%s\n\n' "$name" "$page" "$work" "$block"
cd "$work"
bash -euo pipefail -c "$block"
