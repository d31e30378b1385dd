# MSVC-style builds on this machine, where no MSVC is: clang-cl (cl's
# options, .lib import libraries, lld-link as the linker) over Wine's
# MSVC-compatible C headers and its Windows headers, for the UCRT
# (ucrtbase.dll), linked against MinGW-w64's import libraries of ucrtbase.dll
# and kernel32.dll. A project configured with it builds as an MSVC user's
# does, and its programs run under Wine through the source tree's runner.
#
# No MSVC run-time start-up object exists here: every program links, in its
# place, the small ones beside this file (msvc-startup/narrow.c, and wide.c
# for /entry:wmainCRTStartup), built once per build folder, and the
# configure's checks build static libraries, which need none.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

find_program(QUARN_CLANG_CL NAMES clang-cl-14 clang-cl REQUIRED)
find_program(QUARN_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
find_program(QUARN_LLVM_LIB NAMES llvm-lib-14 llvm-lib REQUIRED)
find_program(QUARN_LLVM_RC NAMES llvm-rc-14 llvm-rc REQUIRED)
find_program(QUARN_LLVM_MT NAMES llvm-mt-14 llvm-mt REQUIRED)
foreach(language C CXX)
  set(CMAKE_${language}_COMPILER ${QUARN_CLANG_CL})
  set(CMAKE_${language}_COMPILER_TARGET x86_64-pc-windows-msvc)
endforeach()
set(CMAKE_LINKER ${QUARN_LLD_LINK})
set(CMAKE_AR ${QUARN_LLVM_LIB})
set(CMAKE_RC_COMPILER ${QUARN_LLVM_RC})
set(CMAKE_MT ${QUARN_LLVM_MT})

# /X: none of the INCLUDE folders of the environment. _UCRT: Wine's headers
# declare the UCRT's functions, not msvcrt.dll's. /GS-: the stack cookie's
# symbols are in MSVC's static run-time, which is not here.
set(quarn_msvc_flags
  "/X -imsvc /usr/include/wine/wine/msvcrt -imsvc /usr/include/wine/wine/windows -D_UCRT /GS-")
set(CMAKE_C_FLAGS_INIT "${quarn_msvc_flags}")
set(CMAKE_CXX_FLAGS_INIT "${quarn_msvc_flags}")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(quarn_msvc_startup ${CMAKE_BINARY_DIR}/quarn_msvc_startup.lib)
set(quarn_msvc_startup_objects)
set(quarn_msvc_startup_stale FALSE)
separate_arguments(quarn_msvc_startup_flags UNIX_COMMAND "${quarn_msvc_flags}")
foreach(quarn_name IN ITEMS narrow wide)
  set(quarn_source ${CMAKE_CURRENT_LIST_DIR}/msvc-startup/${quarn_name}.c)
  set(quarn_object ${CMAKE_BINARY_DIR}/quarn_msvc_${quarn_name}_startup.obj)
  if(NOT EXISTS ${quarn_object} OR ${quarn_source} IS_NEWER_THAN ${quarn_object})
    execute_process(
      COMMAND ${QUARN_CLANG_CL} --target=x86_64-pc-windows-msvc /nologo ${quarn_msvc_startup_flags} /O2
        /Fo${quarn_object} /c -- ${quarn_source}
      COMMAND_ERROR_IS_FATAL ANY)
    set(quarn_msvc_startup_stale TRUE)
  endif()
  list(APPEND quarn_msvc_startup_objects ${quarn_object})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${quarn_source})
endforeach()
if(quarn_msvc_startup_stale OR NOT EXISTS ${quarn_msvc_startup})
  file(REMOVE ${quarn_msvc_startup})
  execute_process(
    COMMAND ${QUARN_LLVM_LIB} /nologo /out:${quarn_msvc_startup} ${quarn_msvc_startup_objects}
    COMMAND_ERROR_IS_FATAL ANY)
endif()

# In place of MSVC's own libraries: the start-up, the UCRT and kernel32.
set(quarn_msvc_libraries
  "${quarn_msvc_startup} /usr/x86_64-w64-mingw32/lib/libucrtbase.a /usr/x86_64-w64-mingw32/lib/libkernel32.a")
set(CMAKE_C_STANDARD_LIBRARIES "${quarn_msvc_libraries}")
set(CMAKE_CXX_STANDARD_LIBRARIES "${quarn_msvc_libraries}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT /nodefaultlib)
endforeach()

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
