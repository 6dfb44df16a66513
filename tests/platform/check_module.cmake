# The Windows module as a host sees it (objdump -p): the module name
# Tessary.dll, exactly the listed exports with the ordinals 1 to 18 in
# alphabetical order, and imports from the system's own DLLs only. On 32-bit
# x86 also its code (objdump -d): no x87 arithmetic instruction, since every
# double operation must round once, in SSE2.
#   cmake -DOBJDUMP=... -DMODULE=Tessary.dll -DPROCESSOR=x86_64|i686 -DEXPECTED=a;b;... -P check_module.cmake
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -p ${MODULE} failed")
endif()
set(errors "")

# Module name.
if(NOT dump MATCHES "\nName[ \t]+[0-9a-fA-F]+ ([^\n]+)\n")
  string(APPEND errors "no export directory\n")
elseif(NOT CMAKE_MATCH_1 STREQUAL "Tessary.dll")
  string(APPEND errors "module name '${CMAKE_MATCH_1}', not 'Tessary.dll'\n")
endif()

# Exports: the name table lists "[index] name", index = ordinal - base.
if(NOT dump MATCHES "Ordinal Base ([0-9]+)")
  string(APPEND errors "no ordinal base\n")
endif()
set(base ${CMAKE_MATCH_1})
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[ *[0-9]+\\] [^\n]+\n)*)" table "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${CMAKE_MATCH_1}")
set(found "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^\\[ *([0-9]+)\\] (.*)$" "\\1;\\2" fields "${row}")
  list(GET fields 0 index)
  list(GET fields 1 name)
  math(EXPR ordinal "${index} + ${base}")
  list(APPEND found "${ordinal}=${name}")
endforeach()
set(expected_rows "")
set(names ${EXPECTED})
list(SORT names)
set(ordinal 0)
foreach(name IN LISTS names)
  math(EXPR ordinal "${ordinal} + 1")
  list(APPEND expected_rows "${ordinal}=${name}")
endforeach()
if(NOT found STREQUAL expected_rows)
  string(APPEND errors "exports: ${found}\nexpected: ${expected_rows}\n")
endif()
# The address table has exactly as many entries (no export by ordinal only).
if(dump MATCHES "Export Address Table[ \t]+([0-9a-fA-F]+)\n")
  math(EXPR entries "0x${CMAKE_MATCH_1}")
  list(LENGTH expected_rows wanted)
  if(NOT entries EQUAL wanted)
    string(APPEND errors "${entries} entries in the export address table\n")
  endif()
endif()

# Imports: the system's DLLs only, no compiler runtime beside the module.
string(REGEX MATCHALL "DLL Name: [^\n]+" dll_lines "${dump}")
set(imports "")
foreach(line IN LISTS dll_lines)
  string(REGEX REPLACE "DLL Name: " "" dll "${line}")
  list(APPEND imports ${dll})
  string(TOLOWER "${dll}" lower)
  if(NOT lower MATCHES "^(kernel32|msvcrt|ucrtbase|ntdll|api-ms-win-[a-z0-9-]+)\\.dll$")
    string(APPEND errors "imports ${dll}, which is not a system DLL\n")
  endif()
endforeach()

# 32-bit x86: the x87 unit only moves values (loads, stores, integer
# conversions) and saves or sets its environment; it never rounds a result.
if(PROCESSOR MATCHES "^i[3-6]86$")
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${MODULE}
    OUTPUT_VARIABLE code RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} -d ${MODULE} failed")
  endif()
  # Arithmetic, comparisons that depend on precision, transcendental and
  # rounding instructions of the x87.
  set(x87_arithmetic "f(i?add|i?sub|i?subr|i?mul|i?div|i?divr|sqrt|prem1?|scale|rndint|xtract|2xm1|yl2x|yl2xp1|sin|cos|sincos|ptan|patan)p?[lst]?")
  # objdump separates the symbols' blocks with blank lines; the constructor
  # and destructor lists in the code section are pointers, not instructions.
  string(REPLACE ";" "," code "${code}")
  string(REPLACE "\n\n" ";" blocks "${code}")
  set(instructions "")
  foreach(block IN LISTS blocks)
    if(block MATCHES "^[0-9a-f]+ <(__CTOR_LIST__|__DTOR_LIST__|\\.ctors[^>]*|\\.dtors[^>]*)>:")
      continue()
    endif()
    string(REGEX MATCHALL "[^\n]*:[ \t]+${x87_arithmetic}[ \t\n]" hits "${block}\n")
    if(hits)
      string(REGEX MATCH "^[0-9a-f]+ <[^>]+>" label "${block}")
      list(APPEND instructions "${label}: ${hits}")
    endif()
  endforeach()
  if(instructions)
    list(JOIN instructions "\n" text)
    string(APPEND errors "x87 arithmetic instructions:\n${text}\n")
  endif()
endif()

if(errors)
  message(FATAL_ERROR "${MODULE}:\n${errors}")
endif()
list(JOIN found " " exports_text)
list(JOIN imports " " imports_text)
message(STATUS "module Tessary.dll exports (ordinal=name): ${exports_text}")
message(STATUS "imports: ${imports_text}")
if(PROCESSOR MATCHES "^i[3-6]86$")
  message(STATUS "no x87 arithmetic instruction")
endif()
