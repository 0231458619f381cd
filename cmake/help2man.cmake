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
# Each program prints its usage on standard output and exits 0 for
# --help, and "NAME (snmpd-client) VERSION" for --version
# (platform/host/command_line.hpp): a page is never made of anything else.
if(NOT help_rc EQUAL 0 OR help_text STREQUAL "")
  message(FATAL_ERROR "${NAME} --help: exit ${help_rc}, not its usage on standard output and exit 0:\n"
    "${help_text}${help_err}")
endif()
if(NOT version_rc EQUAL 0 OR NOT version_text MATCHES "^${NAME} \\(snmpd-client\\) ${VERSION}\n")
  message(FATAL_ERROR "${NAME} --version: exit ${version_rc}, not \"${NAME} (snmpd-client) ${VERSION}\":\n"
    "${version_text}${version_err}")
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
