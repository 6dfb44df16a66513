# The ELF shared object as the dynamic loader sees it: it needs nothing, not
# even the C library (no NEEDED entry, no undefined symbol, weak ones
# included, hence no versioned import either), names itself
# libtessary.so.<major>, and asks for no executable stack (which the loader
# would grant a library linked without the default start files, if it lost
# the stack note).
#   cmake -DREADELF=... -DNM=... -DLIBRARY=libtessary.so -DSONAME=libtessary.so.1 -P check_self_contained.cmake
function(run variable)
  execute_process(COMMAND ${ARGN} ${LIBRARY} OUTPUT_VARIABLE out ERROR_VARIABLE err
    RESULT_VARIABLE failed)
  if(failed OR err)
    message(FATAL_ERROR "${ARGN} ${LIBRARY} failed: ${err}")
  endif()
  set(${variable} "${out}" PARENT_SCOPE)
endfunction()
run(dynamic ${READELF} -dW)
run(undefined ${NM} -D --undefined-only)
run(segments ${READELF} -lW)
set(errors "")

string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
if(needed)
  string(APPEND errors "needs libraries: ${needed}\n")
endif()
if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[([^]\n]+)\\]")
  string(APPEND errors "no SONAME\n")
elseif(NOT CMAKE_MATCH_1 STREQUAL SONAME)
  string(APPEND errors "SONAME ${CMAKE_MATCH_1}, not ${SONAME}\n")
endif()
if(dynamic MATCHES "\\((TEXTREL|RPATH|RUNPATH)\\)")
  string(APPEND errors "has ${CMAKE_MATCH_1}\n")
endif()
string(STRIP "${undefined}" undefined)
if(undefined)
  string(APPEND errors "undefined symbols:\n${undefined}\n")
endif()
set(hex " +0x[0-9a-f]+")
if(NOT segments MATCHES "GNU_STACK${hex}${hex}${hex}${hex}${hex} ([RWE ]+) 0x")
  string(APPEND errors "no GNU_STACK segment: the loader would make the stack executable\n")
elseif(CMAKE_MATCH_1 MATCHES "E")
  string(APPEND errors "asks for an executable stack\n")
endif()

if(errors)
  message(FATAL_ERROR "${LIBRARY}:\n${errors}")
endif()
message(STATUS "${SONAME}: no NEEDED entry, no undefined symbol, stack not executable")
