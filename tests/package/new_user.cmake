# What a new user does with the archive alone: a separate project configured
# with the package's toolchain file, naming the package's folder on the
# command line or in its CMakeLists.txt, built, run with only the DLLs that
# the build copied beside it, its trace resolved by the package's resolver.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
foreach(way IN ITEMS CMAKE_PREFIX_PATH QUARN_PREFIX)
  set(build ${WORK_DIR}/new-user-${way})
  file(REMOVE_RECURSE ${build})
  run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${build} -G Ninja
      -DCMAKE_TOOLCHAIN_FILE=${unpacked}/share/quarn/mingw-w64-toolchain.cmake
      -D${way}=${unpacked} -DCMAKE_BUILD_TYPE=Debug)
  run(${CMAKE_COMMAND} --build ${build})
  foreach(dll IN ITEMS quarn_narrowio quarn_throwsnap quarn_throwsnapd quarn_tracesym
                       libstdc++-6 libgcc_s_seh-1 libwinpthread-1)
    if(NOT EXISTS ${build}/${dll}.dll)
      message(FATAL_ERROR "$<TARGET_RUNTIME_DLLS> did not bring ${dll}.dll")
    endif()
  endforeach()
  run_program_alone(${build}/consumer_throwsnapd.exe "package ok")
endforeach()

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

# A component the package does not have stops the configure, naming it.
set(build ${WORK_DIR}/new-user-missing)
file(REMOVE_RECURSE ${build})
file(MAKE_DIRECTORY ${build}/src)
file(WRITE ${build}/src/CMakeLists.txt
  "cmake_minimum_required(VERSION 3.25)\nproject(missing LANGUAGES CXX)\n"
  "find_package(quarn CONFIG REQUIRED COMPONENTS narrowio no_such_part)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${build}/src -B ${build}/out -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${unpacked}/share/quarn/mingw-w64-toolchain.cmake
    -DCMAKE_PREFIX_PATH=${unpacked}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0 OR NOT out MATCHES "quarn has no component no_such_part")
  message(FATAL_ERROR "a missing component was not named (${rc}):\n${out}")
endif()
