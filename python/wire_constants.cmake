# snmpd_client_python_wire_constants(OUT): writes the Python module of the
# wire format's numbers (magic, version, sizes, message kinds, flags), read
# from their one definition, platform/socket/wire.hpp, so that the Python
# control client cannot drift from the daemon.
function(snmpd_client_python_wire_constants out)
  set(header ${PROJECT_SOURCE_DIR}/platform/socket/wire.hpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  file(STRINGS ${header} lines REGEX
    "^inline constexpr std::(uint32_t|size_t) [A-Z0-9_]+ = (0x[0-9A-Fa-f]+|[0-9]+|1u << [0-9]+);|^    [a-z_]+ = [0-9]+,")
  set(text "# Generated at build time from platform/socket/wire.hpp: do not edit.\n")
  foreach(line IN LISTS lines)
    if(line MATCHES "std::[a-z0-9_]+ ([A-Z0-9_]+) = 1u << ([0-9]+);")
      string(APPEND text "${CMAKE_MATCH_1} = 1 << ${CMAKE_MATCH_2}\n")
    elseif(line MATCHES "std::[a-z0-9_]+ ([A-Z0-9_]+) = (0x[0-9A-Fa-f]+|[0-9]+);")
      string(APPEND text "${CMAKE_MATCH_1} = ${CMAKE_MATCH_2}\n")
    elseif(line MATCHES "^    ([a-z_]+) = ([0-9]+),")
      string(TOUPPER ${CMAKE_MATCH_1} kind)
      string(APPEND text "KIND_${kind} = ${CMAKE_MATCH_2}\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${out} CONTENT "${text}" @ONLY)
endfunction()
