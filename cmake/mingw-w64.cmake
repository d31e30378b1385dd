# Cross-compiles for 64-bit Windows with MinGW-w64 (posix threads) and runs
# the resulting programs under Wine. The same file serves the source tree and
# an installed package (as share/quarn/mingw-w64-toolchain.cmake), each with
# its own copy of the Wine runner.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The compilers: MinGW-w64's GCC, or with QUARN_MINGW_COMPILER=clang, clang
# for the same target over the same headers, libstdc++ and libgcc.
set(QUARN_MINGW_COMPILER gcc CACHE STRING "The compilers for Windows: gcc or clang")
set_property(CACHE QUARN_MINGW_COMPILER PROPERTY STRINGS gcc clang)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARN_MINGW_COMPILER)
if(QUARN_MINGW_COMPILER STREQUAL gcc)
  set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
  set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
elseif(QUARN_MINGW_COMPILER STREQUAL clang)
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_C_COMPILER_TARGET x86_64-w64-mingw32)
  set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-mingw32)
  # Without the sysroot clang searches the host's /usr/include; libstdc++'s
  # headers and libgcc lie in GCC's own folder, which clang does not know.
  execute_process(COMMAND x86_64-w64-mingw32-g++-posix -print-libgcc-file-name
    OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  get_filename_component(gcc_dir ${libgcc} DIRECTORY)
  set(sysroot "--sysroot=/usr/x86_64-w64-mingw32")
  set(CMAKE_C_FLAGS_INIT "${sysroot}")
  set(CMAKE_CXX_FLAGS_INIT "${sysroot}")
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${gcc_dir}/include/c++
    ${gcc_dir}/include/c++/x86_64-w64-mingw32 ${gcc_dir}/include/c++/backward)
  foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "${sysroot} -L${gcc_dir}")
  endforeach()
else()
  message(FATAL_ERROR "QUARN_MINGW_COMPILER is gcc or clang, not ${QUARN_MINGW_COMPILER}")
endif()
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
