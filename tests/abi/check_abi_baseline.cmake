# The library's ABI against its checked-in baseline (tests/abi/baseline/,
# written by scripts/abi-baseline.sh): abidiff compares every exported
# function's parameter and return types and every record layout reachable
# from them, limited to the types of the public header, so that the
# library's internals may change freely. Any difference fails, an addition
# too: the baseline is then regenerated on purpose (docs/abi.md says when).
#
# cmake -DABIDIFF=... -DBASELINE=... -DLIB=... -DHEADERS=... -P check_abi_baseline.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT ABIDIFF)
  message(FATAL_ERROR "abidiff not found (Debian package abigail-tools; scripts/install-deps.sh installs it)")
endif()
execute_process(
  COMMAND "${ABIDIFF}" --headers-dir2 "${HEADERS}" --drop-private-types
    "${BASELINE}" "${LIB}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the ABI of ${LIB} differs from ${BASELINE} (abidiff exit ${rc}):\n"
    "${report}${err}\n"
    "An intended, compatible change (an addition) needs a new baseline: scripts/abi-baseline.sh (docs/abi.md).")
endif()
message(STATUS "${LIB}: ABI as in ${BASELINE}")
