# Installs the build tree into a fresh prefix, then builds the consumer
# against the installed tree twice - with find_package(snmpd_client CONFIG)
# and with pkg-config (snmpd_client.pc, mts_standin.pc) - and runs both.
#
# cmake -DBUILD_DIR=... -DWORK=... -DCONSUMER=... -DC_COMPILER=...
#       [-DC_FLAGS=...] [-DTOOLCHAIN=...] [-DEMULATOR=...] -P check_install.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "'${ARGN}' failed (${rc}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK}/prefix")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

foreach(f include/snmpd_client.h include/mts_transport.h include/mts_standin.hpp
          lib/libsnmpd_client.so.1 lib/libmts_standin.so.1
          lib/cmake/snmpd_client/snmpd_clientConfig.cmake
          lib/pkgconfig/snmpd_client.pc lib/pkgconfig/mts_standin.pc)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")

# ---- CMake package -----------------------------------------------------------
set(cmake_args -S "${CONSUMER}" -B "${WORK}/cmake-build" -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_BUILD_TYPE=Release)
if(TOOLCHAIN)
  # A cross toolchain searches packages below its root only: name the
  # package's directory.
  list(APPEND cmake_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
       -Dsnmpd_client_DIR=${prefix}/lib/cmake/snmpd_client)
else()
  list(APPEND cmake_args -DCMAKE_PREFIX_PATH=${prefix})
endif()
run("${CMAKE_COMMAND}" ${cmake_args})
run("${CMAKE_COMMAND}" --build "${WORK}/cmake-build")
run(${emulator} "${WORK}/cmake-build/consumer")
message(STATUS "find_package consumer: ${last_output}")

# ---- pkg-config ------------------------------------------------------------
set(ENV{PKG_CONFIG_LIBDIR} "${prefix}/lib/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
run(pkg-config --cflags snmpd_client mts_standin)
separate_arguments(pc_cflags UNIX_COMMAND "${last_output}")
run(pkg-config --libs snmpd_client mts_standin)
separate_arguments(pc_libs UNIX_COMMAND "${last_output}")
run(pkg-config --variable=libdir snmpd_client)
string(STRIP "${last_output}" pc_libdir)
run("${C_COMPILER}" ${c_flags} -std=c99 -pedantic -Wall -Wextra -Werror ${pc_cflags}
    "${CONSUMER}/consumer.c" -o "${WORK}/consumer-pc" ${pc_libs} -Wl,-rpath,${pc_libdir})
run(${emulator} "${WORK}/consumer-pc")
message(STATUS "pkg-config consumer: ${last_output}")
