# Shared by the package tests: WORK_DIR/unpacked is the archive as a user
# unpacks it.
set(unpacked ${WORK_DIR}/unpacked)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
endfunction()

# Runs a built program under the package's own Wine runner, from wherever it
# was built: the runner puts the package's bin/ on WINEPATH. Its output comes
# through pipes, read to their end.
if(NOT DEFINED ENV{WINEPREFIX})
  set(ENV{WINEPREFIX} ${SOURCE_DIR}/build/wine-prefix)
endif()
function(run_program exe expected)
  execute_process(COMMAND ${unpacked}/bin/quarn-wine-run ${exe} ${ARGN}
    WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${expected}")
    message(FATAL_ERROR "${exe} failed (${rc}):\n${out}\n${err}")
  endif()
endfunction()

# The same without the package's bin/ on WINEPATH (the source tree's runner
# adds only its own folder, which holds no DLL): the program finds its DLLs
# beside it or not at all.
function(run_program_alone exe expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=WINEPATH ${SOURCE_DIR}/scripts/wine-run ${exe}
    WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${expected}")
    message(FATAL_ERROR "${exe} failed alone (${rc}):\n${out}\n${err}")
  endif()
endfunction()
