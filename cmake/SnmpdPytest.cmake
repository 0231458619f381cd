# snmpd_client_find_pytest(OUT): the Python interpreter that runs the pytest
# suites, one that has Debian's python3-pytest (the first python3 on PATH
# may be another, without it); empty when there is none.
function(snmpd_client_find_pytest out)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  foreach(candidate IN ITEMS ${Python3_EXECUTABLE} /usr/bin/python3)
    execute_process(COMMAND ${candidate} -c "import pytest"
      RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status EQUAL 0)
      set(${out} ${candidate} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# snmpd_client_add_pytest(NAME DIR [ENVIRONMENT VAR=value...]): the pytest
# suite in DIR as one test; without pytest, a test that fails and says why.
function(snmpd_client_add_pytest name dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ENVIRONMENT")
  snmpd_client_find_pytest(python)
  if(python)
    add_test(NAME ${name}
      COMMAND ${python} -m pytest -q -p no:cacheprovider -W error::pytest.PytestUnknownMarkWarning ${dir})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}" TIMEOUT 600
      LABELS "python;processes")
  else()
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo
      "python3-pytest is not installed (scripts/install-deps.sh installs it)")
    set_tests_properties(${name} PROPERTIES WILL_FAIL TRUE)
  endif()
endfunction()
