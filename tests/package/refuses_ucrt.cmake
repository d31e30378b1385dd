# The run-time's sources, compiled as a UCRT toolchain would (it defines
# _UCRT), stop with the message that says why, before anything else fails.
foreach(source IN ITEMS narrowio/crt/arguments.cpp narrowio/console/console_stdio.cpp)
  execute_process(COMMAND ${CXX} -std=c++17 -D_UCRT -DQUARN_NARROWIO_BUILDING
      -I${SOURCE_DIR}/narrowio/include -I${SOURCE_DIR}/narrowio/internal -fsyntax-only -Wfatal-errors ${SOURCE_DIR}/${source}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0 OR NOT out MATCHES "a UCRT toolchain is not supported yet")
    message(FATAL_ERROR "${source} built for the UCRT did not stop with its message (${rc}):\n${out}")
  endif()
endforeach()
