# Cross build for 64-bit ARM Linux with Debian's toolchain (package
# g++-aarch64-linux-gnu); its programs run here under qemu-user (package
# qemu-user) with the target's libraries from /usr/aarch64-linux-gnu:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
#         -DBUILD_TESTING=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TESSARY_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TESSARY_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TESSARY_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${TESSARY_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(TESSARY_QEMU_AARCH64 qemu-aarch64)
if(TESSARY_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TESSARY_QEMU_AARCH64} -L /usr/${TESSARY_CROSS_TRIPLE})
endif()
