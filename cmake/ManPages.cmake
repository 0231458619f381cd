# Manual pages of the host programs, made at build time by help2man from
# what each program prints for --help and --version (so from the same
# tables as its usage text), installed into man1 with the tools. A program
# that does not answer both as the GNU conventions say fails the build.
# SNMPD_CLIENT_MAN_PAGES: ON (help2man required), OFF, or AUTO (where
# help2man is found, and in a cross build where the emulator runs the
# programs).
#
# snmpd_client_man_page(TARGET "what it is, for the NAME line")
set(_snmpd_man_pages OFF)
if(NOT SNMPD_CLIENT_MAN_PAGES STREQUAL "OFF")
  find_program(SNMPD_CLIENT_HELP2MAN help2man)
  if(NOT SNMPD_CLIENT_HELP2MAN)
    if(SNMPD_CLIENT_MAN_PAGES STREQUAL "ON")
      message(FATAL_ERROR "SNMPD_CLIENT_MAN_PAGES=ON: help2man not found (Debian package help2man)")
    endif()
    message(STATUS "Manual pages left out: help2man not found")
  elseif(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    if(SNMPD_CLIENT_MAN_PAGES STREQUAL "ON")
      message(FATAL_ERROR "SNMPD_CLIENT_MAN_PAGES=ON: a cross build needs CMAKE_CROSSCOMPILING_EMULATOR to run the programs")
    endif()
    message(STATUS "Manual pages left out: no emulator runs the target's programs")
  else()
    set(_snmpd_man_pages ON)
  endif()
endif()

function(snmpd_client_man_page target description)
  if(NOT _snmpd_man_pages)
    return()
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(page ${PROJECT_BINARY_DIR}/man/${name}.1)
  string(JOIN ";" emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${SNMPD_CLIENT_HELP2MAN} -DPROGRAM=$<TARGET_FILE:${target}>
      -DNAME=${name} "-DDESCRIPTION=${description}" -DVERSION=${PROJECT_VERSION} "-DEMULATOR=${emulator}"
      -DPAGE=${page} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/${name}.man
      -P ${PROJECT_SOURCE_DIR}/cmake/help2man.cmake
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/help2man.cmake
    COMMENT "Manual page ${name}(1)" VERBATIM)
  add_custom_target(${target}_man_page ALL DEPENDS ${page})
  # Every program is one of the host tools.
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endfunction()
