# Cross-compiles for 64-bit Windows with MinGW-w64 (posix threads) and runs
# the resulting programs under Wine. The same file serves the source tree and
# an installed package (as share/quarn/mingw-w64-toolchain.cmake), each with
# its own copy of the Wine runner.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Searches are re-rooted under the MinGW tree, which would hide every prefix
# a user names; a prefix that is itself a root is searched as it is.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${CMAKE_PREFIX_PATH})
if(DEFINED ENV{CMAKE_PREFIX_PATH})
  string(REPLACE ":" ";" env_prefixes "$ENV{CMAKE_PREFIX_PATH}")
  list(APPEND CMAKE_FIND_ROOT_PATH ${env_prefixes})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
else()
  get_filename_component(quarn_prefix ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${quarn_prefix}/bin/quarn-wine-run)
  # The package's own folder is a root too, so that it is found however the
  # project names it, even in a CMAKE_PREFIX_PATH set after project(), when
  # this file has already run.
  list(APPEND CMAKE_FIND_ROOT_PATH ${quarn_prefix})
endif()
