# Warnings are errors for the project's own code only, never for GoogleTest.
function(quarn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  if(QUARN_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# The MinGW run-time DLLs beside the programs, so that Wine finds them for
# ctest, for the demo and for programs started under a pseudo-terminal.
function(quarn_copy_mingw_runtime dir)
  file(MAKE_DIRECTORY ${dir})
  foreach(dll IN LISTS QUARN_MINGW_RUNTIME_DLLS)
    file(COPY ${dll} DESTINATION ${dir})
  endforeach()
endfunction()

# GoogleTest as the system installs it where it has one for the target, and
# otherwise from the Debian source package, built with the compiler of the
# tests (MinGW included): a cross build finds none, so it always builds its own.
macro(quarn_add_googletest)
  find_package(GTest CONFIG QUIET)
  if(NOT GTest_FOUND)
    quarn_build_googletest()
  endif()
endmacro()

macro(quarn_build_googletest)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(QUARN_SANITIZE)
    foreach(t gtest gtest_main)
      target_compile_options(${t} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    endforeach()
  endif()
endmacro()

# One ctest entry per test program: each Wine process start costs, so the
# cases of a program run in one process.
function(quarn_add_test name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest_main)
  quarn_warnings(${name})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# A probe program and the Python driver that starts it under Wine through the
# pty harness, as one ctest entry.
function(quarn_add_pty_test name)
  cmake_parse_arguments(arg "" "PROBE;DRIVER" "SOURCES" ${ARGN})
  add_executable(${arg_PROBE} ${arg_SOURCES})
  target_link_libraries(${arg_PROBE} PRIVATE quarn::narrowio)
  quarn_warnings(${arg_PROBE})
  add_test(NAME ${name}
    COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/${arg_DRIVER}
            ${PROJECT_SOURCE_DIR}/scripts/wine-run $<TARGET_FILE_DIR:${arg_PROBE}>
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
