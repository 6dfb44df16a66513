# Cross build of the 32-bit Windows module with Debian's mingw-w64 toolchain
# (package g++-mingw-w64-i686):
#   cmake -S . -B build-mingw32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake \
#         -DBUILD_TESTING=OFF
# gives build-mingw32/Tessary.dll and its import library libTessary.dll.a.
# The library computes with SSE2 (CMakeLists.txt adds -msse2 -mfpmath=sse for
# every 32-bit x86 target), so it needs a processor with SSE2.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TESSARY_CROSS_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
