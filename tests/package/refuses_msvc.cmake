# An MSVC user's project (clang-cl over Wine's headers, through the source
# tree's cmake/msvc-clang.cmake) stops with the package's message where the
# package cannot serve it: at the configure, or for the C++ interface, whose
# headers any build system reaches, at the compile. Each case: a name, what
# the project asks for, the step that stops, and what it says.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
set(cases_msvcrt
  "c|narrowio|configure|quarn at ${unpacked} is built for msvcrt.dll, and [^ ]*clang-cl[^ ]* builds MSVC-ABI programs, which are on the UCRT \\(ucrtbase.dll\\): use the archive quarn-[0-9.]+-win64-ucrt, whose lib/quarn_narrowio.lib")
set(cases_ucrt
  "c|narrowio narrowio_utf8_manifest|configure|quarn's narrowio_utf8_manifest is a resource object for MinGW-w64 programs, and [^ ]*clang-cl[^ ]* builds MSVC-ABI programs, whose link embeds a manifest of its own: add the activeCodePage element"
  "cpp|narrowio|build|quarn_narrowio's C\\+\\+ interface is for MinGW-w64 programs \\(g\\+\\+ or clang with libstdc\\+\\+\\); an MSVC-ABI program uses its C interface, <quarn/narrowio.h>")
foreach(case IN LISTS cases_${OWN})
  string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|([^|]*)\\|(.*)$" case "${case}")
  set(language ${CMAKE_MATCH_1})
  set(components ${CMAKE_MATCH_2})
  set(step ${CMAKE_MATCH_3})
  set(expected "${CMAKE_MATCH_4}")
  string(MAKE_C_IDENTIFIER "${language} ${components}" name)
  set(project ${WORK_DIR}/msvc-refused-${name})
  file(REMOVE_RECURSE ${project})
  if(language STREQUAL "cpp")
    set(enabled CXX)
    file(WRITE ${project}/src/main.cpp "#include <quarn/narrowio.hpp>\nint main() {}\n")
  else()
    set(enabled C)
    file(WRITE ${project}/src/main.c "#include <quarn/narrowio.h>\nint main(void) { return 0; }\n")
  endif()
  file(WRITE ${project}/src/CMakeLists.txt
    "cmake_minimum_required(VERSION 3.25)\nproject(refused LANGUAGES ${enabled})\n"
    "find_package(quarn CONFIG REQUIRED COMPONENTS ${components})\n"
    "add_executable(app main.${language})\n"
    "target_link_libraries(app PRIVATE quarn::narrowio)\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${project}/src -B ${project}/out -G Ninja
      -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/msvc-clang.cmake -DCMAKE_PREFIX_PATH=${unpacked}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(step STREQUAL "build" AND rc EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${project}/out
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  elseif(step STREQUAL "build")
    message(FATAL_ERROR "the ${language} project asking for ${components} did not configure (${rc}):\n${out}")
  endif()
  string(REGEX REPLACE "[ \n]+" " " said "${out}")
  if(rc EQUAL 0 OR NOT said MATCHES "${expected}")
    message(FATAL_ERROR "the ${language} project asking for ${components} did not stop at its ${step} with the package's message (${rc}):\n${out}")
  endif()
  file(REMOVE_RECURSE ${project})
endforeach()
