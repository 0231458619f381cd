# snmpd_client_python_constants(PACKAGE_DIR): the package's generated
# modules, _statuses.py (the status names), _wire.py (the wire format's
# numbers), _functions.py (the call history's function names), _faults.py
# (the fault rules' bounds) and _opcodes.py (the opcodes by name), written
# at build time by constants.cpp, which the compiler builds from the
# headers that define them: the same X-macros the C and C++ code expands,
# so no spelling is skipped and no table is kept by hand.
# The program runs on the build machine, so a cross build compiles it with
# the build machine's own C++ compiler (SNMPD_CLIENT_BUILD_CXX).
function(snmpd_client_python_constants package)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/constants.cpp)
  set(include_dirs
    ${PROJECT_SOURCE_DIR}/include ${SNMPD_CLIENT_FRAME_DIR} ${PROJECT_SOURCE_DIR}/platform/host/include
    ${PROJECT_SOURCE_DIR}/platform/socket/include ${PROJECT_SOURCE_DIR}/platform/socket ${PROJECT_SOURCE_DIR}/platform/sim
    ${PROJECT_SOURCE_DIR}/decode)
  if(CMAKE_CROSSCOMPILING)
    find_program(SNMPD_CLIENT_BUILD_CXX NAMES c++ g++ clang++
      DOC "The build machine's C++ compiler, for the programs a cross build runs while it builds")
    if(NOT SNMPD_CLIENT_BUILD_CXX)
      message(FATAL_ERROR "no C++ compiler for the build machine: set SNMPD_CLIENT_BUILD_CXX")
    endif()
    set(headers
      ${PROJECT_SOURCE_DIR}/include/snmpd_client.h ${PROJECT_SOURCE_DIR}/include/snmpd_client_status.h
      ${PROJECT_SOURCE_DIR}/platform/host/include/mts_sim_status.h
      ${PROJECT_SOURCE_DIR}/platform/socket/include/mts_socket_status.h
      ${PROJECT_SOURCE_DIR}/platform/socket/wire.hpp ${SNMPD_CLIENT_FRAME_DIR}/constants.hpp
      ${PROJECT_SOURCE_DIR}/platform/sim/call_functions.hpp ${PROJECT_SOURCE_DIR}/platform/sim/sim_faults.hpp
      ${PROJECT_SOURCE_DIR}/decode/snmpd_decode.hpp)
    set(program ${CMAKE_CURRENT_BINARY_DIR}/print_constants)
    list(TRANSFORM include_dirs PREPEND -I OUTPUT_VARIABLE include_flags)
    add_custom_command(OUTPUT ${program}
      COMMAND ${SNMPD_CLIENT_BUILD_CXX} -std=c++20 -Wall -Wextra -Werror ${include_flags} ${source} -o ${program}
      DEPENDS ${source} ${headers}
      COMMENT "Building the Python package's constants program" VERBATIM)
  else()
    # A target of the build itself: its warnings are the tree's, and the
    # compilation database (and so the lint) has it.
    add_executable(snmpd_sim_print_constants ${source})
    target_include_directories(snmpd_sim_print_constants PRIVATE ${include_dirs})
    snmpd_client_warnings(snmpd_sim_print_constants)
    set(program snmpd_sim_print_constants)
  endif()
  set(modules ${package}/_statuses.py ${package}/_wire.py ${package}/_functions.py ${package}/_faults.py
    ${package}/_opcodes.py)
  add_custom_command(OUTPUT ${modules}
    COMMAND ${program} statuses ${package}/_statuses.py
    COMMAND ${program} wire ${package}/_wire.py
    COMMAND ${program} functions ${package}/_functions.py
    COMMAND ${program} faults ${package}/_faults.py
    COMMAND ${program} opcodes ${package}/_opcodes.py
    DEPENDS ${program}
    COMMENT "Writing the Python package's constants" VERBATIM)
  add_custom_target(snmpd_sim_constants ALL DEPENDS ${modules})
endfunction()
