# What a new user does with the archive alone: a separate project configured
# with the package's toolchain file and CMAKE_PREFIX_PATH, built, run under
# the package's Wine runner, its trace resolved by the package's resolver.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
set(build ${WORK_DIR}/new-user)
file(REMOVE_RECURSE ${build})
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${build} -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${unpacked}/share/quarn/mingw-w64-toolchain.cmake
    -DCMAKE_PREFIX_PATH=${unpacked} -DCMAKE_BUILD_TYPE=Debug)
run(${CMAKE_COMMAND} --build ${build})

run_program(${build}/consumer_throwsnapd.exe "package ok")
run_program(${build}/port_consumer.exe "port ok" cmake)
run_program(${build}/consumer_throwsnap.exe "package ok" trace.txt)
execute_process(COMMAND ${unpacked}/bin/quarn-resolve-trace ${WORK_DIR}/trace.txt ${build}
  RESULT_VARIABLE rc OUTPUT_VARIABLE resolved ERROR_VARIABLE resolved)
if(NOT rc EQUAL 0 OR NOT resolved MATCHES "trace_recorded[^\n]* at [^\n]*main\\.cpp:[0-9]+")
  message(FATAL_ERROR "the throw's frame is not resolved to its function and line (${rc}):\n${resolved}")
endif()

# "αβγ名" as the program's first argument, back in UTF-8 from its main.
run_program(${build}/consumer_utf8_main.exe "utf8 main 1 αβγ名\r?\n"
  "αβγ名")
run_program(${build}/consumer_utf8_main_no_manifest.exe "utf8 main 0 αβγ名\r?\n"
  "αβγ名")
