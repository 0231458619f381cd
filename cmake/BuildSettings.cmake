# Build settings shared by several targets, each defined here once and taken
# by linking the interface target that carries it.

# The frame's headers (records, constants, byte order, the transport's
# declarations) and the public headers they include. The directory is also
# named in commands that compile a header by hand (tests/abi, tests/examples)
# and in the stand-in's install of mts_transport.h.
set(SNMPD_CLIENT_FRAME_DIR ${PROJECT_SOURCE_DIR}/src/frame)
add_library(snmpd_client_frame INTERFACE)
target_include_directories(snmpd_client_frame INTERFACE
  $<BUILD_INTERFACE:${SNMPD_CLIENT_FRAME_DIR}> $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)

# Built like the library: no exceptions, no RTTI, no guarded statics, so the
# code needs nothing of the C++ run-time and C processes load it with the C
# library alone; hidden symbols; and SNMPD_CLIENT_LIBRARY_FLAGS (the target
# build's soft-float). The library, the tracer and the decoder it carries,
# and the benchmark's plain C baseline take it.
separate_arguments(_snmpd_library_flags UNIX_COMMAND "${SNMPD_CLIENT_LIBRARY_FLAGS}")
add_library(snmpd_client_library_build INTERFACE)
target_compile_options(snmpd_client_library_build INTERFACE
  "$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti;-fno-threadsafe-statics>"
  -fvisibility=hidden ${_snmpd_library_flags})
unset(_snmpd_library_flags)

# GCC 12 reports moves of std::optional<std::vector>, and std::regex's
# states under the sanitizers, as maybe-uninitialized (known false
# positives); off for the host-world targets that hold such values.
add_library(snmpd_client_optional_moves INTERFACE)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(snmpd_client_optional_moves INTERFACE -Wno-maybe-uninitialized)
endif()

# The fuzz build instruments every target for libFuzzer's coverage, so the
# fuzzers link the libraries as they are instead of compiling their sources
# again (fuzz/, scripts/fuzz.sh).
if(SNMPD_CLIENT_BUILD_FUZZER)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
