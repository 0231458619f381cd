# Sourced by the scripts: the facts they share, each written here once.
#   clang_version    the clang of the sanitizer, fuzz and lint builds (and its
#                    packages in install-deps.sh)
#   jobs             parallel jobs: JOBS, else every core
#   host_config      the configure options of build/host, the build that
#                    test.sh's host steps, check.sh and lint.sh share (lint
#                    reads its compilation database): one build directory,
#                    one configuration
#   bench_config     those of build/bench, which bench.sh and trace_bench.sh
#                    share
# shellcheck shell=bash disable=SC2034
clang_version=14
jobs=${JOBS:-$(nproc)}
host_config=(-DSNMPD_CLIENT_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
bench_config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSNMPD_CLIENT_BUILD_TESTS=OFF -DSNMPD_CLIENT_BUILD_EXAMPLES=OFF
  -DSNMPD_CLIENT_BUILD_BENCH=ON)
