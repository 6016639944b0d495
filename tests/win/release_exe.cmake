# SPDX-License-Identifier: MIT
# The released fwtool.exe (cmake -P): no debug sections, and a DOS part that is FWTOOL.EXE's program.
# EXE: fwtool.exe; DOS: FWTOOL.EXE; OBJDUMP: the cross objdump.
#
# The DOS part is what DOS loads and runs: the load module (from the header paragraphs to the end the
# page count gives) and the header fields that place it in memory and start it (minimum and maximum
# allocation, SS:SP, checksum, CS:IP, overlay number). The fields that locate the module inside the
# file (page count, header size, relocation table, e_lfanew) differ by design.

function(u16 hex at out)
  math(EXPR lo "${at} * 2")
  math(EXPR hi "${at} * 2 + 2")
  string(SUBSTRING "${hex}" ${hi} 2 b1)
  string(SUBSTRING "${hex}" ${lo} 2 b0)
  math(EXPR v "0x${b1}${b0}")
  set(${out} ${v} PARENT_SCOPE)
endfunction()

# The load module of an MZ file, as hex, and its header.
function(dos_part file headerOut moduleOut)
  file(READ "${file}" head LIMIT 64 HEX)
  string(SUBSTRING "${head}" 0 4 magic)
  if(NOT magic STREQUAL "4d5a")
    message(FATAL_ERROR "${file} is not an MZ executable")
  endif()
  u16("${head}" 2 lastPage)
  u16("${head}" 4 pages)
  u16("${head}" 8 paragraphs)
  math(EXPR end "${pages} * 512")
  if(lastPage)
    math(EXPR end "${end} - 512 + ${lastPage}")
  endif()
  math(EXPR start "${paragraphs} * 16")
  math(EXPR length "${end} - ${start}")
  file(READ "${file}" module OFFSET ${start} LIMIT ${length} HEX)
  string(LENGTH "${module}" got)
  math(EXPR got "${got} / 2")
  if(NOT got EQUAL length)
    message(FATAL_ERROR "${file}: the load module (${length} bytes at ${start}) is cut short at ${got} bytes")
  endif()
  set(${headerOut} "${head}" PARENT_SCOPE)
  set(${moduleOut} "${module}" PARENT_SCOPE)
  message(STATUS "${file}: load module ${length} bytes at ${start}")
endfunction()

execute_process(COMMAND ${OBJDUMP} -h "${EXE}" OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -h ${EXE} failed")
endif()
string(REGEX MATCHALL "\\.debug_[a-z_]+" debug "${sections}")
if(debug)
  list(REMOVE_DUPLICATES debug)
  message(FATAL_ERROR "${EXE} carries debug sections: ${debug}")
endif()
file(SIZE "${EXE}" size)
message(STATUS "${EXE}: ${size} bytes, no debug sections")

dos_part("${EXE}" exeHead exeModule)
dos_part("${DOS}" dosHead dosModule)
if(NOT exeModule STREQUAL dosModule)
  message(FATAL_ERROR "the DOS part of ${EXE} is not the load module of ${DOS}")
endif()
# 0Ah..17h: minimum and maximum allocation, SS, SP, checksum, IP, CS; 1Ah: overlay number.
foreach(field 10 12 14 16 18 20 22 26)
  u16("${exeHead}" ${field} a)
  u16("${dosHead}" ${field} b)
  if(NOT a EQUAL b)
    message(FATAL_ERROR "DOS header field at offset ${field}: ${a} in ${EXE}, ${b} in ${DOS}")
  endif()
endforeach()
message(STATUS "the DOS part of ${EXE} is ${DOS}'s program")
