#!/usr/bin/env bash
# examples/pytest run as a feature team runs it: the tools installed to a
# fresh prefix, snmpd-simd and snmpd_sim found there (PATH, PYTHONPATH), the
# feature program unchanged from the build.
#   installed_example.sh CMAKE BUILD_DIR PYTHON EXAMPLE_DIR FEATURE
set -euo pipefail
cmake=$1 build=$2 python=$3 example=$4 feature=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" --install "$build" --prefix "$work/prefix" --component tools >/dev/null
cp -r "$example" "$work/example"
cd "$work/example"
PATH="$work/prefix/bin:$PATH" \
PYTHONPATH="$work/prefix/lib/python3/dist-packages" \
SNMPD_FEATURE="$feature" \
  "$python" -m pytest -q -p no:cacheprovider -W error::pytest.PytestUnknownMarkWarning .
