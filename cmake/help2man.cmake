# One program's manual page: the program is run once for --help and once
# for --version (through the emulator in a cross build, each bounded in
# time), and help2man writes the page from those answers, read back by a
# stand-in that prints them: so help2man runs nothing of the target, and a
# program is never left waiting on a daemon.
#
# cmake -DHELP2MAN=... -DPROGRAM=... -DNAME=... -DDESCRIPTION=... -DVERSION=...
#       [-DEMULATOR=...] -DPAGE=... -DWORK=... -P help2man.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
get_filename_component(page_dir "${PAGE}" DIRECTORY)
file(MAKE_DIRECTORY "${WORK}" "${page_dir}")
foreach(option help version)
  execute_process(COMMAND ${EMULATOR} "${PROGRAM}" --${option}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
  set(${option}_rc "${rc}")
  set(${option}_text "${out}")
  set(${option}_err "${err}")
endforeach()
# A program is to print its usage on standard output and exit 0, and
# "NAME (snmpd-client) VERSION" for --version (platform/host/command_line.hpp);
# one that does not yet still gets a page, of what it printed, and the
# build says so.
if(NOT help_rc EQUAL 0 OR help_text STREQUAL "")
  message(WARNING "${NAME} --help: exit ${help_rc}, not the usage on standard output and exit 0; "
    "its manual page shows what it printed")
  string(APPEND help_text "${help_err}")
  if(help_text STREQUAL "")
    message(FATAL_ERROR "${NAME} --help printed nothing (exit ${help_rc})")
  endif()
endif()
if(NOT version_rc EQUAL 0 OR NOT version_text MATCHES "^${NAME} \\(snmpd-client\\) ${VERSION}\n")
  message(WARNING "${NAME} --version: exit ${version_rc}, not \"${NAME} (snmpd-client) ${VERSION}\"; "
    "its manual page names the project's version")
  set(version_text "${NAME} (snmpd-client) ${VERSION}\n")
endif()
file(WRITE "${WORK}/help.txt" "${help_text}")
file(WRITE "${WORK}/version.txt" "${version_text}")
file(WRITE "${WORK}/${NAME}" "#!/bin/sh\ncase \$1 in\n--help) exec cat '${WORK}/help.txt' ;;\n--version) exec cat '${WORK}/version.txt' ;;\nesac\nexit 2\n")
file(CHMOD "${WORK}/${NAME}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(COMMAND "${HELP2MAN}" --no-info --section=1 "--name=${DESCRIPTION}" "--output=${PAGE}.new"
    "${WORK}/${NAME}"
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man ${NAME}: exit ${rc}\n${err}")
endif()
file(RENAME "${PAGE}.new" "${PAGE}")
