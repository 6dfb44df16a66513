# What a release of the library needs beyond the build itself, included at the
# end of CMakeLists.txt (after the tessary target exists).

# The version is PROJECT_VERSION. The header and the Python package are also
# used on their own (a host copies tessary.h alone, pip builds python/ alone),
# so they carry it as literals; configuring refuses a tree where they differ.
file(READ ${PROJECT_SOURCE_DIR}/include/tessary.h TESSARY_HEADER_TEXT)
set(TESSARY_VERSION_ERRORS "")
foreach(part MAJOR MINOR PATCH)
  if(NOT TESSARY_HEADER_TEXT MATCHES "\n#define TESSARY_VERSION_${part} ([0-9]+)\n"
     OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION_${part})
    string(APPEND TESSARY_VERSION_ERRORS
      "  include/tessary.h: #define TESSARY_VERSION_${part} ${PROJECT_VERSION_${part}}\n")
  endif()
endforeach()
if(NOT TESSARY_HEADER_TEXT MATCHES "\n#define TESSARY_VERSION \"([^\"]*)\"\n"
   OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  string(APPEND TESSARY_VERSION_ERRORS
    "  include/tessary.h: #define TESSARY_VERSION \"${PROJECT_VERSION}\"\n")
endif()
file(READ ${PROJECT_SOURCE_DIR}/python/tessary/__init__.py TESSARY_PYTHON_INIT_TEXT)
if(NOT TESSARY_PYTHON_INIT_TEXT MATCHES "\n__version__ = \"([^\"]*)\"\n"
   OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  string(APPEND TESSARY_VERSION_ERRORS
    "  python/tessary/__init__.py: __version__ = \"${PROJECT_VERSION}\"\n")
endif()
if(TESSARY_VERSION_ERRORS)
  message(FATAL_ERROR "The project's version is ${PROJECT_VERSION}; these lines must follow it:\n"
    "${TESSARY_VERSION_ERRORS}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/include/tessary.h ${PROJECT_SOURCE_DIR}/python/tessary/__init__.py)

# The copyright line of the license, for the version resource.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE TESSARY_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT TESSARY_COPYRIGHT)
  message(FATAL_ERROR "LICENSE has no copyright line")
endif()
set(TESSARY_LICENSE_NAME "MIT License")

if(WIN32)
  # The version resource: what the file's properties show a host's user.
  enable_language(RC)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tessary.rc.in ${CMAKE_CURRENT_BINARY_DIR}/tessary.rc
    @ONLY)
  target_sources(tessary PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/tessary.rc)
elseif(NOT APPLE)
  # The ELF shared object needs nothing at load time, not even the C library:
  # it carries the memory functions the compiler may call
  # (src/exports/freestanding.cpp) and is linked without the default
  # libraries and start files, so any other import fails the link
  # (--no-undefined). libgcc is static and holds only the compiler's helpers.
  set(freestanding ${PROJECT_SOURCE_DIR}/src/exports/freestanding.cpp)
  target_sources(tessary PRIVATE ${freestanding})
  set_source_files_properties(${freestanding} PROPERTIES
    COMPILE_DEFINITIONS TESSARY_FREESTANDING_SHARED_OBJECT
    COMPILE_OPTIONS "-fno-builtin;$<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>")
  target_link_options(tessary PRIVATE -nostdlib)
  target_link_libraries(tessary PRIVATE gcc)
endif()
