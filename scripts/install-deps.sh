#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing:
# compilers and CMake, GoogleTest (installed build and sources, for the
# target), Google Benchmark, the powerpc-linux-gnu cross toolchain with its
# binutils, qemu-user, clang with its sanitizer run-times, clang-tidy,
# cppcheck, valgrind, pkg-config, python3 (the footprint report and the
# tracer's tests), abigail-tools (the ABI baseline), checksec (the hardening
# check), dpkg-dev (dpkg-buildflags, the hardened builds' flags), tshark
# (the Wireshark dissector's test), python3-pytest (the Python package's
# tests and its example), systemd (systemd-socket-activate and
# systemd-analyze for the daemon's user units; no running manager needed),
# debhelper and lintian (the Debian packages' step), help2man (the
# programs' manual pages), mmdebstrap (a clean Debian root for the packages'
# build), chromium (the replay report opened headless), python3-pytest-xdist
# (the process tests in parallel), python3-setuptools and python3-venv (the
# Python package installed into a virtual environment), and the linters of
# the scripts, the Python and the Lua dissector (shellcheck, pyflakes3, mypy,
# lua-check).
#   scripts/install-deps.sh              install what is missing
#   scripts/install-deps.sh --missing    only print what is missing
#   scripts/install-deps.sh --list       print every package it wants
# DPKG_QUERY names the dpkg-query to ask (tests give a stand-in).
set -euo pipefail
# shellcheck source=configs.sh
source "$(dirname "$0")/configs.sh"
packages=(
  cmake make g++ gcc binutils pkg-config git python3 python3-pytest
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  g++-powerpc-linux-gnu gcc-powerpc-linux-gnu binutils-powerpc-linux-gnu qemu-user
  "clang-$clang_version" "libclang-rt-$clang_version-dev" clang-tidy "clang-tidy-$clang_version" cppcheck valgrind
  abigail-tools checksec dpkg-dev tshark
  systemd debhelper lintian help2man mmdebstrap chromium
  python3-pytest-xdist python3-setuptools python3-venv
  shellcheck pyflakes3 mypy lua-check
)
dpkg_query=${DPKG_QUERY:-dpkg-query}

# A package counts as present only when it is fully installed: status
# "installed" with no error flag (not unknown, removed with its
# configuration kept, half-configured or in need of reinstallation); held
# or not does not matter.
installed() {
  local status
  # shellcheck disable=SC2016 # dpkg-query's format, not the shell's
  status=$("$dpkg_query" -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null) || return 1
  [ "${status:1:2}" = "i " ]
}

if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ "${1:-}" = "--missing" ]; then
  ((${#missing[@]} == 0)) || printf '%s\n' "${missing[@]}"
  exit 0
fi
if ((${#missing[@]} == 0)); then
  exit 0
fi
echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
