file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(path include/quarn/narrowio.hpp bin/quarn_narrowio.dll lib/quarn_narrowio.dll.a
             lib/cmake/quarn/quarnConfig.cmake)
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -Dquarn_DIR=${prefix}/lib/cmake/quarn)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# The consumer runs from the installed bin/, where the DLLs are.
file(COPY ${WORK_DIR}/build/consumer.exe DESTINATION ${prefix}/bin)
get_filename_component(wine_run ${TOOLCHAIN} DIRECTORY)
# Output goes through files: Wine services started by this run may keep a
# pipe open long after the program ends.
execute_process(COMMAND ${wine_run}/wine-run ${prefix}/bin/consumer.exe
  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc
  OUTPUT_FILE ${WORK_DIR}/consumer.out ERROR_FILE ${WORK_DIR}/consumer.err)
file(READ ${WORK_DIR}/consumer.out out)
file(READ ${WORK_DIR}/consumer.err err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "package ok")
  message(FATAL_ERROR "consumer failed (${rc}):\n${out}\n${err}")
endif()
message(STATUS "${out}")
