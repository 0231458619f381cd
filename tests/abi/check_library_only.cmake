# The library alone (-DSNMPD_CLIENT_LIBRARY_ONLY=ON), as a team that only
# ships it builds it: configured, built and installed from the source tree
# in a build of its own, it installs exactly what the full build's runtime
# and devel components install, and builds nothing else (no test, tool or
# stand-in).
#
# cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK=... -DC_COMPILER=... -DCXX_COMPILER=...
#       -DLIBDIR=... [-DTOOLCHAIN=...] -P check_library_only.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "'${ARGN}' failed (${rc}):\n${out}\n${err}")
  endif()
endfunction()

function(files_below root out)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
set(args -S "${SOURCE_DIR}" -B "${WORK}/build" -DSNMPD_CLIENT_LIBRARY_ONLY=ON
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_INSTALL_LIBDIR=${LIBDIR})
if(TOOLCHAIN)
  list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run("${CMAKE_COMMAND}" ${args})
run("${CMAKE_COMMAND}" --build "${WORK}/build")
run("${CMAKE_COMMAND}" -E env "DESTDIR=${WORK}/alone" "${CMAKE_COMMAND}" --install "${WORK}/build" --prefix /usr)
foreach(component runtime devel)
  run("${CMAKE_COMMAND}" -E env "DESTDIR=${WORK}/full" "${CMAKE_COMMAND}" --install "${BUILD_DIR}"
      --prefix /usr --component ${component})
endforeach()
files_below("${WORK}/alone" alone)
files_below("${WORK}/full" full)
# (The build type's own targets file may differ in name.)
list(FILTER alone EXCLUDE REGEX "snmpd_client_targets-[a-z]+\\.cmake$")
list(FILTER full EXCLUDE REGEX "snmpd_client_targets-[a-z]+\\.cmake$")
if(NOT alone STREQUAL full)
  message(FATAL_ERROR "the library alone installs\n  ${alone}\nthe runtime and devel components\n  ${full}")
endif()
file(GLOB_RECURSE built LIST_DIRECTORIES false "${WORK}/build/*")
list(FILTER built INCLUDE REGEX "/(bin/[^/]+|[^/]*mts_[^/]*\\.so[^/]*|[^/]*_test)$")
if(built)
  message(FATAL_ERROR "the library alone built more than the library: ${built}")
endif()
list(LENGTH alone n)
message(STATUS "the library alone: ${n} files, those of the runtime and devel components")
