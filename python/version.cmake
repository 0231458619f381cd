# snmpd_client_python_version(OUT): writes the package's version module
# from the public header's three version macros, their one home.
function(snmpd_client_python_version out)
  set(header ${PROJECT_SOURCE_DIR}/include/snmpd_client.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  set(version "")
  foreach(part MAJOR MINOR PATCH)
    file(STRINGS ${header} line REGEX "^#define SNMPD_CLIENT_VERSION_${part} [0-9]+$")
    string(REGEX REPLACE "^#define SNMPD_CLIENT_VERSION_${part} " "" number "${line}")
    list(APPEND version ${number})
  endforeach()
  list(JOIN version "." version)
  set(SNMPD_CLIENT_PYTHON_VERSION ${version} PARENT_SCOPE)
  file(CONFIGURE OUTPUT ${out} CONTENT
    "# Generated from include/snmpd_client.h by python/version.cmake; the suite holds it to the header: do not edit.\nVERSION = \"${version}\"\n" @ONLY)
endfunction()
