# Configured with a compiler of the other C run-time (its toolchain file in
# the source tree), the package reports itself not found, with one message
# that names both run-times.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
set(names_msvcrt "msvcrt.dll")
set(names_ucrt "the UCRT (ucrtbase.dll)")
if(OWN STREQUAL "ucrt")
  set(other msvcrt)
  set(toolchain ${SOURCE_DIR}/cmake/mingw-w64.cmake)
else()
  set(other ucrt)
  set(toolchain ${SOURCE_DIR}/cmake/mingw-w64-ucrt.cmake)
endif()
set(build ${WORK_DIR}/other-run-time-user)
file(REMOVE_RECURSE ${build})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${build} -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${toolchain} -DCMAKE_PREFIX_PATH=${unpacked}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX REPLACE "[ \n]+" " " said "${out}")
string(FIND "${said}" "quarn at ${unpacked} is built for ${names_${OWN}}, and " built_for)
string(FIND "${said}" " builds programs for ${names_${other}}: use the archive quarn-" builds_for)
if(rc EQUAL 0 OR built_for EQUAL -1 OR builds_for EQUAL -1)
  message(FATAL_ERROR "a configure for the other run-time did not stop with the package's message (${rc}):\n${out}")
endif()
