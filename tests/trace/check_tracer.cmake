# libsnmpd_trace.so is built like the library: it defines exactly the nine
# transport functions, needs only the C library (no C++ run time, no
# libgcc_s; dlsym is in the C library), and imports nothing of the C++
# run time. On the target its code holds no floating-point instruction
# (check_soft_float.cmake runs beside this).
#
# cmake -DNM=... -DREADELF=... -DLIB=... -P check_tracer.cmake
cmake_minimum_required(VERSION 3.25)

function(run out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "'${ARGN}' failed (${rc}): ${err}")
  endif()
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(problems "")
set(nine cmi_req_resp cmi_send_request mts_send mts_rr_token_get mts_recv mts_payload_get mts_payload_size
    mts_drop sysmgr_heartbeat)

run(defined "${NM}" -D --defined-only --format=posix "${LIB}")
set(exported "")
foreach(line IN LISTS defined)
  if(line MATCHES "^([^ @]+)[^ ]* ([A-Za-z]) ")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT exported)
set(expected ${nine})
list(SORT expected)
if(NOT exported STREQUAL expected)
  string(APPEND problems "  exports ${exported}, not the nine transport functions\n")
endif()

run(dynamic "${READELF}" -d "${LIB}")
foreach(line IN LISTS dynamic)
  if(line MATCHES "\\(NEEDED\\).*\\[(.*)\\]" AND NOT CMAKE_MATCH_1 STREQUAL "libc.so.6")
    string(APPEND problems "  NEEDED ${CMAKE_MATCH_1}\n")
  endif()
endforeach()

run(undefined "${NM}" -D --undefined-only --format=posix "${LIB}")
foreach(line IN LISTS undefined)
  if(line MATCHES "^(_Z[^ ]*|__cxa_[^ ]*|__gxx[^ ]*|_Unwind[^ ]*) ")
    set(sym "${CMAKE_MATCH_1}")
    if(NOT sym MATCHES "^__cxa_finalize")
      string(APPEND problems "  imports ${sym}\n")
    endif()
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "${LIB}:\n${problems}")
endif()
message(STATUS "${LIB}: the nine transport functions, NEEDED libc.so.6 only")
