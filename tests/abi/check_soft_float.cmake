# A real e500 core has no classic FPU: the library for the target must hold
# no floating-point instruction (loads and stores of FP registers included).
#
# cmake -DOBJDUMP=... -DFILE=... [-DEXPECT=fpu] -P check_soft_float.cmake
# EXPECT=fpu inverts the check, for a probe built with hard float: it proves
# that the disassembly is read and the pattern finds what it must.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${FILE}"
  OUTPUT_VARIABLE disassembly ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -d ${FILE} failed (${rc}): ${err}")
endif()
string(REPLACE ";" "," disassembly "${disassembly}")
string(REPLACE "\n" ";" lines "${disassembly}")

# An instruction line is "<address>:<tab><mnemonic> <operands>". FP
# arithmetic, moves and compares begin with f; FP loads and stores are
# lf*/stf*; the FPSCR is read and written by mffs, mtfs*, mcrfs.
set(fp_mnemonic "^[ \t]*[0-9a-f]+:[ \t]+(f[a-z.]+|lf[sd]u?x?|stf[sdi][a-z]*|mffs[.]?|mtfs[a-z0-9.]*|mcrfs)([ \t]|$)")
set(found "")
set(instructions 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*[0-9a-f]+:[ \t]+[a-z]")
    math(EXPR instructions "${instructions} + 1")
  endif()
  if(line MATCHES "${fp_mnemonic}")
    string(APPEND found "  ${line}\n")
  endif()
endforeach()

if(instructions EQUAL 0)
  message(FATAL_ERROR "no instruction found in the disassembly of ${FILE}")
endif()
if(EXPECT STREQUAL "fpu")
  if(NOT found)
    message(FATAL_ERROR "the hard-float probe ${FILE} shows no floating-point instruction: the check is blind")
  endif()
  message(STATUS "hard-float probe: floating-point instructions found, as expected")
elseif(found)
  message(FATAL_ERROR "floating-point instructions in ${FILE}:\n${found}")
else()
  message(STATUS "${FILE}: ${instructions} instructions, none floating-point")
endif()
