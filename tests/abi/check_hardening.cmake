# Installs the build tree into a fresh prefix and checks what it installed
# with checksec and readelf: every shared object and program has full RELRO
# (read-only GOT, everything bound at load time), a non-executable stack,
# no RPATH or RUNPATH and no text relocations. In a hardened build the
# library also has the stack canary and fortified copies.
#
# cmake -DCHECKSEC=... -DREADELF=... -DBUILD_DIR=... -DWORK=... -DLIBDIR=...
#       [-DCANARY=ON] [-DFORTIFY=ON] -P check_hardening.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT CHECKSEC)
  message(FATAL_ERROR "checksec not found (Debian package checksec; scripts/install-deps.sh installs it)")
endif()

function(run out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "'${ARGN}' failed (${rc}):\n${text}\n${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK}/prefix")
file(REMOVE_RECURSE "${WORK}")
run(ignored "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

set(library "${prefix}/${LIBDIR}/libsnmpd_client.so.1")
if(NOT EXISTS "${library}")
  message(FATAL_ERROR "not installed: ${LIBDIR}/libsnmpd_client.so.1")
endif()
file(REAL_PATH "${library}" library)

# Every installed ELF file, symbolic links once (by their target).
file(GLOB_RECURSE candidates LIST_DIRECTORIES false "${prefix}/*")
set(elf_files "")
foreach(f IN LISTS candidates)
  if(IS_SYMLINK "${f}")
    continue()
  endif()
  file(READ "${f}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    list(APPEND elf_files "${f}")
  endif()
endforeach()

set(failures "")
macro(expect file key value)
  if(NOT props_${key} STREQUAL "${value}")
    file(RELATIVE_PATH shown "${prefix}" "${file}")
    string(APPEND failures "  ${shown}: ${key} is '${props_${key}}', expected '${value}'\n")
  endif()
endmacro()

foreach(f IN LISTS elf_files)
  run(json "${CHECKSEC}" --output=json "--file=${f}")
  string(JSON name MEMBER "${json}" 0)
  foreach(key relro canary nx rpath runpath fortify_source)
    string(JSON props_${key} GET "${json}" "${name}" ${key})
  endforeach()
  expect("${f}" relro full)
  expect("${f}" nx yes)
  expect("${f}" rpath no)
  expect("${f}" runpath no)
  if(f STREQUAL library)
    if(CANARY)
      expect("${f}" canary yes)
    endif()
    if(FORTIFY)
      expect("${f}" fortify_source yes)
    endif()
  endif()
  # checksec does not report text relocations.
  run(dynamic "${READELF}" -d --wide "${f}")
  if(dynamic MATCHES "\\(TEXTREL\\)|\\(FLAGS\\)[^\n]*TEXTREL")
    file(RELATIVE_PATH shown "${prefix}" "${f}")
    string(APPEND failures "  ${shown}: has text relocations (TEXTREL)\n")
  endif()
endforeach()

list(LENGTH elf_files n)
if(n EQUAL 0)
  message(FATAL_ERROR "no ELF file installed under ${prefix}")
endif()
if(failures)
  message(FATAL_ERROR "hardening check of the installed tree failed:\n${failures}")
endif()
message(STATUS "${n} installed ELF files: full RELRO, NX, no RPATH/RUNPATH, no TEXTREL"
  "; the library: canary ${CANARY}, FORTIFY ${FORTIFY}")
