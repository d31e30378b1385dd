# A clang user's project with the archive alone: the package's consumer
# configured with its toolchain file and QUARN_MINGW_COMPILER=clang, built,
# run with the DLLs the build copied beside it, its trace resolved.
include(${SOURCE_DIR}/tests/package/common.cmake)
set(build ${WORK_DIR}/clang-user)
file(REMOVE_RECURSE ${build})
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${build} -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${unpacked}/share/quarn/mingw-w64-toolchain.cmake
    -DQUARN_MINGW_COMPILER=clang -DCMAKE_PREFIX_PATH=${unpacked} -DCMAKE_BUILD_TYPE=Debug)
run(${CMAKE_COMMAND} --build ${build})
run_program_alone(${build}/consumer_throwsnapd.exe "package ok")
run_program(${build}/consumer_throwsnap.exe "package ok" clang-trace.txt)
execute_process(COMMAND ${unpacked}/bin/quarn-resolve-trace ${WORK_DIR}/clang-trace.txt ${build}
  RESULT_VARIABLE rc OUTPUT_VARIABLE resolved ERROR_VARIABLE resolved)
if(NOT rc EQUAL 0 OR NOT resolved MATCHES "trace_recorded[^\n]* at [^\n]*main\\.cpp:[0-9]+")
  message(FATAL_ERROR "the throw's frame is not resolved to its function and line (${rc}):\n${resolved}")
endif()
run_program(${build}/consumer_utf8_main.exe "utf8 main 1 αβγ名\r?\n" "αβγ名")
