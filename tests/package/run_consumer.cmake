file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(path include/quarn/narrowio.hpp include/quarn/throwsnap.h
             bin/quarn_narrowio.dll bin/quarn_throwsnap.dll bin/quarn_throwsnapd.dll
             lib/quarn_narrowio.dll.a lib/cmake/quarn/quarnConfig.cmake)
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -Dquarn_DIR=${prefix}/lib/cmake/quarn)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# The consumers run from the installed bin/, where the DLLs are. Output goes
# through files: Wine services started by a run may keep a pipe open long
# after the program ends.
foreach(config IN ITEMS throwsnap throwsnapd)
  set(exe consumer_${config}.exe)
  file(COPY ${WORK_DIR}/build/${exe} DESTINATION ${prefix}/bin)
  execute_process(COMMAND ${WINE_RUN} ${prefix}/bin/${exe}
    WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc
    OUTPUT_FILE ${WORK_DIR}/${exe}.out ERROR_FILE ${WORK_DIR}/${exe}.err)
  file(READ ${WORK_DIR}/${exe}.out out)
  file(READ ${WORK_DIR}/${exe}.err err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "package ok")
    message(FATAL_ERROR "${exe} failed (${rc}):\n${out}\n${err}")
  endif()
endforeach()
