#!/usr/bin/env bash
# Runs command blocks of a docs page exactly as they stand: the sh block
# after the line "<!-- commands: NAME -->".
#
# page_commands.sh PAGE NAMES WORK [LINK=TARGET]... [COPY=SOURCE]... [BIN=DIR]... [VAR=VALUE]...
#   NAMES        one block's name, or several joined by commas: run in
#                that order, in one shell, as a reader types them one after
#                the other
#   WORK         a fresh directory the commands run in
#   LINK=TARGET  WORK/LINK becomes a symbolic link to TARGET (a build tree
#                the page names, e.g. build/snmpd-client)
#   COPY=SOURCE  WORK/COPY becomes a copy of the directory SOURCE
#   BIN=DIR      DIR goes first on PATH (an installation's bin/)
#   VAR=VALUE    exported to the commands (VALUE relative to WORK unless it
#                is an absolute path)
set -euo pipefail
page=$1 names=$2 work=$3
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
    value=${arg#*=}
    [[ $value == /* ]] || value=$work/$value
    if [ "${arg%%=*}" = BIN ]; then
      export PATH="$value:$PATH"
    else
      export "${arg%%=*}=$value"
    fi
  fi
done

blocks=
IFS=, read -r -a wanted <<<"$names"
for name in "${wanted[@]}"; do
  block=$(awk -v head="<!-- commands: $name -->" '
    $0 == head { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { exit }
    found == 2 { print }' "$page")
  if [ -z "$block" ]; then
    echo "$page: no command block \"$name\""
    exit 1
  fi
  blocks+="$block"$'\n'
done
printf 'running the "%s" commands of %s in %s:\n%s\n' "$names" "$page" "$work" "$blocks"
cd "$work"
bash -euo pipefail -c "$blocks"
