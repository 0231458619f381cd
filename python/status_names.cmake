# snmpd_client_python_status_names(OUT): writes the Python table of status
# names, read from where each status is defined (the public header, and
# mts_sim_status.h for the simulated daemon's own and its wire refusals), so that the package
# names a status as the C and C++ headers do and no table is kept by hand.
function(snmpd_client_python_status_names out)
  set(headers
    ${PROJECT_SOURCE_DIR}/include/snmpd_client.h
    ${PROJECT_SOURCE_DIR}/platform/host/include/mts_sim_status.h
    ${PROJECT_SOURCE_DIR}/platform/socket/include/mts_socket_status.h)
  set(text "# Generated at build time from the C headers: do not edit.\nSTATUS_NAMES = {\n")
  set(seen "")
  foreach(header IN LISTS headers)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
    file(STRINGS ${header} lines REGEX
      "^#define (SNMP_STATUS|MTS_SIM)_[A-Z_]+ +\\(?-?INT32_C\\((0x[0-9A-Fa-f]+|[0-9]+)\\)")
    foreach(line IN LISTS lines)
      if(line MATCHES "^#define ([A-Z_]+) +\\(?(-?)INT32_C\\(([0-9A-Fa-fx]+)\\)")
        set(name ${CMAKE_MATCH_1})
        set(negative "${CMAKE_MATCH_2}")
        math(EXPR value "${CMAKE_MATCH_3}")
        if(negative)
          math(EXPR value "4294967296 - ${value}")
        endif()
        math(EXPR value "${value}" OUTPUT_FORMAT HEXADECIMAL)
      else()
        continue()
      endif()
      # The first name of a value is its name (success: SNMP_STATUS_SUCCESS).
      if(NOT "|${value}|" IN_LIST seen)
        list(APPEND seen "|${value}|")
        string(APPEND text "    ${value}: \"${name}\",\n")
      endif()
    endforeach()
  endforeach()
  string(APPEND text "}\n")
  file(CONFIGURE OUTPUT ${out} CONTENT "${text}" @ONLY)
endfunction()
