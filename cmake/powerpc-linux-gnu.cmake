# Cross build for the target: 32-bit big-endian PowerPC, e500 core.
# Installed with the package (lib/cmake/snmpd_client/powerpc-linux-gnu.cmake)
# for features' own cross builds. It holds no host path:
#  - the compilers are found on PATH by their prefix, SNMPD_TARGET_TRIPLET
#    (default powerpc-linux-gnu: powerpc-linux-gnu-gcc, -g++);
#  - the target's root is CMAKE_SYSROOT when given (-DCMAKE_SYSROOT=...),
#    else the compiler's own target tree, asked of the compiler;
#  - further roots, e.g. the staging directory a package was installed into
#    with DESTDIR, come in CMAKE_FIND_ROOT_PATH (-DCMAKE_FIND_ROOT_PATH=...):
#    packages, libraries and headers are searched below the roots only, by
#    the usual rules (<root>/usr/lib/cmake/..., <root><CMAKE_PREFIX_PATH>...).
# Test programs run under qemu-user; name the emulator, binfmt is not set up.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

if(NOT SNMPD_TARGET_TRIPLET)
  set(SNMPD_TARGET_TRIPLET powerpc-linux-gnu)
endif()
set(CMAKE_C_COMPILER ${SNMPD_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${SNMPD_TARGET_TRIPLET}-g++)
set(CMAKE_C_FLAGS_INIT "-mcpu=8548")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=8548")
# Inner try_compile projects see the same triplet and roots.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SNMPD_TARGET_TRIPLET CMAKE_FIND_ROOT_PATH)

if(CMAKE_SYSROOT)
  set(_snmpd_target_root "${CMAKE_SYSROOT}")
else()
  # The directory holding the target's C library, e.g. <root>/lib/libc.so.
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libc.so
    OUTPUT_VARIABLE _snmpd_libc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _snmpd_rc)
  if(NOT _snmpd_rc EQUAL 0 OR NOT IS_ABSOLUTE "${_snmpd_libc}")
    message(FATAL_ERROR "${CMAKE_C_COMPILER} not found or does not know its C library; "
                        "put it on PATH or give -DCMAKE_SYSROOT=")
  endif()
  get_filename_component(_snmpd_target_root "${_snmpd_libc}" DIRECTORY)
  get_filename_component(_snmpd_target_root "${_snmpd_target_root}/.." REALPATH)
endif()
if(NOT _snmpd_target_root IN_LIST CMAKE_FIND_ROOT_PATH)
  list(APPEND CMAKE_FIND_ROOT_PATH "${_snmpd_target_root}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# e500mc has both isel (used by -mcpu=8548 code) and the FPU that Debian's
# hard-float C library needs at start-up; the e500v2 model cannot start it.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc -cpu e500mc -L "${_snmpd_target_root}")

# A real e500 has no classic FPU: the library itself is soft-float.
# -fpic (after CMake's -fPIC, so it wins): the small library needs no more
# than the small GOT model; its objects then share one GOT pointer and one
# set of PLT call stubs, where -fPIC gives every object its own (about
# 300 bytes of .text at -Os).
set(SNMPD_CLIENT_LIBRARY_FLAGS "-msoft-float -fpic" CACHE STRING "")
