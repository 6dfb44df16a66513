# Shared part of the mingw-w64 toolchain files; TESSARY_CROSS_TRIPLE names the
# target. Programs of the build machine are found on its PATH, libraries and
# headers only in the target's own tree.
set(CMAKE_C_COMPILER ${TESSARY_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TESSARY_CROSS_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${TESSARY_CROSS_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TESSARY_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs of the build run under Wine, where it is installed.
find_program(TESSARY_WINE wine)
if(TESSARY_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TESSARY_WINE})
endif()
