# Installs the build tree into a fresh prefix, then builds the consumer
# against the installed tree twice - with find_package(snmpd_client CONFIG)
# and with pkg-config (snmpd_client.pc, mts_standin.pc) - and runs both.
#
# cmake -DBUILD_DIR=... -DWORK=... -DCONSUMER=... -DC_COMPILER=... -DLIBDIR=...
#       -DINSTALL_PREFIX=... -DRELOCATABLE_PC=ON|OFF
#       [-DC_FLAGS=...] [-DTOOLCHAIN=...] [-DEMULATOR=...] -P check_install.cmake
# LIBDIR: the build's CMAKE_INSTALL_LIBDIR (lib, or lib/<multiarch> in a
# Debian build). INSTALL_PREFIX, RELOCATABLE_PC: the build's install prefix,
# and whether its .pc files find the prefix from their own place; where
# they name it, the tree is installed below a staging root at that prefix
# and pkg-config reads it with the sysroot rules, as a package's would be.
cmake_minimum_required(VERSION 3.25)
if(NOT LIBDIR)
  message(FATAL_ERROR "no -DLIBDIR= (the build's CMAKE_INSTALL_LIBDIR)")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "'${ARGN}' failed (${rc}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# A plain install: host-world headers under include/snmpd_client_host, no
# example program (the tools' programs are part of it). A cross build installs as a package would, with DESTDIR
# into a staging root and the prefix /usr; the consumer then finds it by
# the sysroot rules alone (the staging root in CMAKE_FIND_ROOT_PATH).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
if(TOOLCHAIN OR NOT RELOCATABLE_PC)
  set(stage "${WORK}/stage")
  set(install_prefix /usr)
  if(NOT TOOLCHAIN)
    set(install_prefix "${INSTALL_PREFIX}")
  endif()
  set(prefix "${stage}${install_prefix}")
  run("${CMAKE_COMMAND}" -E env "DESTDIR=${stage}" "${CMAKE_COMMAND}" --install "${BUILD_DIR}"
      --prefix "${install_prefix}")
else()
  set(prefix "${WORK}/prefix")
  run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
endif()

foreach(f include/snmpd_client.h include/snmpd_client.hpp include/snmpd_client_util.h include/snmpd_client_status.h
          include/snmpd_client_host/mts_transport.h include/snmpd_client_host/mts_standin.hpp
          include/snmpd_client_host/mts_sim.h include/snmpd_client_host/mts_sim.hpp
          include/snmpd_client_host/mts_sim_status.h
          ${LIBDIR}/libsnmpd_client.so.1 ${LIBDIR}/libmts_standin.so.1
          ${LIBDIR}/cmake/snmpd_client/snmpd_clientConfig.cmake ${LIBDIR}/cmake/snmpd_client/powerpc-linux-gnu.cmake
          ${LIBDIR}/pkgconfig/snmpd_client.pc ${LIBDIR}/pkgconfig/mts_standin.pc
          include/snmpd_client_host/mts_socket.h include/snmpd_client_host/mts_socket_status.h
          ${LIBDIR}/libmts_socket.so.1 ${LIBDIR}/pkgconfig/mts_socket.pc
          bin/snmpd-simd bin/snmpd-simctl)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# The host world's programs (component tools) are installed; the examples
# are not.
foreach(program register_feature feature_life lock_and_query socket_feature)
  if(EXISTS "${prefix}/bin/${program}")
    message(FATAL_ERROR "a plain install installed the example program ${program}")
  endif()
endforeach()

separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")

# ---- CMake package -----------------------------------------------------------
set(cmake_args -S "${CONSUMER}" -B "${WORK}/cmake-build" -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_BUILD_TYPE=Release)
if(TOOLCHAIN)
  # The toolchain file as installed, and the staging root as a find root:
  # nothing names the package's directory.
  list(APPEND cmake_args -DCMAKE_TOOLCHAIN_FILE=${prefix}/${LIBDIR}/cmake/snmpd_client/powerpc-linux-gnu.cmake
       -DCMAKE_FIND_ROOT_PATH=${stage})
else()
  list(APPEND cmake_args -DCMAKE_PREFIX_PATH=${prefix})
endif()
run("${CMAKE_COMMAND}" ${cmake_args})
run("${CMAKE_COMMAND}" --build "${WORK}/cmake-build")
run(${emulator} "${WORK}/cmake-build/consumer")
message(STATUS "find_package consumer: ${last_output}")

# ---- pkg-config ------------------------------------------------------------
set(ENV{PKG_CONFIG_LIBDIR} "${prefix}/${LIBDIR}/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
if(stage)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${stage}")
else()
  unset(ENV{PKG_CONFIG_SYSROOT_DIR})
endif()
run(pkg-config --cflags snmpd_client mts_standin)
separate_arguments(pc_cflags UNIX_COMMAND "${last_output}")
# A prefix named in the .pc files comes out as it is: no "..", no ".".
if(NOT RELOCATABLE_PC AND last_output MATCHES "(^|/)\\.\\.?(/| |$)")
  message(FATAL_ERROR "pkg-config --cflags gives a path with . or ..: ${last_output}")
endif()
run(pkg-config --libs snmpd_client mts_standin)
separate_arguments(pc_libs UNIX_COMMAND "${last_output}")
run(pkg-config --variable=libdir snmpd_client)
string(STRIP "${last_output}" pc_libdir)
run("${C_COMPILER}" ${c_flags} -std=c99 -pedantic -Wall -Wextra -Werror ${pc_cflags}
    "${CONSUMER}/consumer.c" -o "${WORK}/consumer-pc" ${pc_libs} -Wl,-rpath,${pc_libdir})
run(${emulator} "${WORK}/consumer-pc")
message(STATUS "pkg-config consumer: ${last_output}")
set(last_consumer_output "${last_output}")

# The header's version macros and the package's version agree.
run(pkg-config --modversion snmpd_client)
string(STRIP "${last_output}" pc_version)
if(NOT last_consumer_output MATCHES "version ${pc_version}\n")
  message(FATAL_ERROR "the header's version is not the package's ${pc_version}: ${last_consumer_output}")
endif()
