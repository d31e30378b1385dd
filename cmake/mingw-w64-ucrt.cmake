# Cross-compiles for 64-bit Windows with MinGW-w64 on the Universal C
# run-time (ucrtbase.dll), and runs the programs under Wine, as
# mingw-w64.cmake does for msvcrt.dll. The compilers are those of quarn's UCRT
# run-time (libstdc++, libgcc_s and winpthreads rebuilt for the UCRT): in the
# source tree, the folder scripts/ucrt-runtime prints (building it once per
# machine), or $QUARN_UCRT_ROOT; in an installed package, the package itself.

# What it shares with msvcrt.dll's toolchain file, which an installed UCRT
# package holds under a name of its own.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
endif()

# The checks of try_compile read this file again in the same process; the
# environment carries the folder to them.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../scripts/ucrt-runtime)
  if(NOT DEFINED ENV{QUARN_UCRT_ROOT})
    execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/ucrt-runtime
      OUTPUT_VARIABLE quarn_ucrt_root OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(ENV{QUARN_UCRT_ROOT} ${quarn_ucrt_root})
  endif()
  set(quarn_ucrt_root $ENV{QUARN_UCRT_ROOT})
else()
  get_filename_component(quarn_ucrt_root ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
endif()

set(CMAKE_C_COMPILER ${quarn_ucrt_root}/bin/x86_64-w64-mingw32ucrt-gcc)
set(CMAKE_CXX_COMPILER ${quarn_ucrt_root}/bin/x86_64-w64-mingw32ucrt-g++)

# The licences of the run-time's DLLs, which it keeps beside them, for
# quarn's install that ships them.
set(quarn_ucrt_licences ${quarn_ucrt_root}/share/licences)
if(EXISTS ${quarn_ucrt_licences})
  set(QUARN_GCC_RUNTIME_NOTICE ${quarn_ucrt_licences}/COPYING.RUNTIME CACHE FILEPATH
    "The licence of libstdc++ and libgcc (GCC Runtime Library Exception)")
  set(QUARN_GPL3_TEXT ${quarn_ucrt_licences}/COPYING3 CACHE FILEPATH
    "The text of the GPL version 3, which GCC's runtime library exception amends")
  set(QUARN_WINPTHREADS_NOTICE ${quarn_ucrt_licences}/winpthreads-copyright CACHE FILEPATH
    "The licence of winpthreads")
endif()
