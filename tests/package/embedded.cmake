# quarn added with add_subdirectory by a project of its own: it configures
# without the tools that only the tests need, builds, links and runs.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
set(build ${WORK_DIR})
file(REMOVE_RECURSE ${build})
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/embedder -B ${build} -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/mingw-w64.cmake -DQUARN_SOURCE=${SOURCE_DIR}
    -DCMAKE_BUILD_TYPE=Release)
file(STRINGS ${build}/CMakeCache.txt test_only REGEX "^(QUARN_CLANGXX|QUARN_LLD_LINK|QUARN_PKG_CONFIG|QUARN_HOST_CXX|QUARN_WINE64|gtest_)")
if(test_only OR EXISTS ${build}/quarn/tests)
  message(FATAL_ERROR "an embedded quarn looked for what only its tests need: ${test_only}")
endif()
run(${CMAKE_COMMAND} --build ${build})
execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPATH=${build}/quarn/bin
    ${SOURCE_DIR}/scripts/wine-run ${build}/embedder.exe
  WORKING_DIRECTORY ${build} RESULT_VARIABLE rc
  OUTPUT_FILE ${build}/embedder.out ERROR_FILE ${build}/embedder.err)
file(READ ${build}/embedder.out out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "package ok")
  file(READ ${build}/embedder.err err)
  message(FATAL_ERROR "the embedder failed (${rc}):\n${out}\n${err}")
endif()
