# Cross build for the target: 32-bit big-endian PowerPC, e500 core.
# Test programs run under qemu-user; name the emulator, binfmt is not set up.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)
set(CMAKE_C_FLAGS_INIT "-mcpu=8548")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=8548")

set(CMAKE_FIND_ROOT_PATH /usr/powerpc-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# e500mc has both isel (used by -mcpu=8548 code) and the FPU that Debian's
# hard-float C library needs at start-up; the e500v2 model cannot start it.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc -cpu e500mc -L /usr/powerpc-linux-gnu)

# A real e500 has no classic FPU: the library itself is soft-float.
# -fpic (after CMake's -fPIC, so it wins): the small library needs no more
# than the small GOT model; its objects then share one GOT pointer and one
# set of PLT call stubs, where -fPIC gives every object its own (about
# 300 bytes of .text at -Os).
set(SNMPD_CLIENT_LIBRARY_FLAGS "-msoft-float -fpic" CACHE STRING "")
