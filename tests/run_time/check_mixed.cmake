# Each probe of the library's own run-time (OWN) prints "started"; each of
# the other exits non-zero before that, having said on standard error that
# the library is built for one run-time and the program for the other.
set(names_msvcrt "msvcrt.dll")
set(names_ucrt "the UCRT \\(ucrtbase.dll\\)")
foreach(run_time IN ITEMS msvcrt ucrt)
  foreach(way IN ITEMS linked loaded)
    set(program ${BIN}/mixed_${way}_${run_time}.exe)
    execute_process(COMMAND ${RUN} ${program} WORKING_DIRECTORY ${BIN}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(run_time STREQUAL OWN)
      if(NOT rc EQUAL 0 OR NOT out MATCHES "started")
        message(FATAL_ERROR "${program} of the library's run-time did not start (${rc}):\n${out}\n${err}")
      endif()
      continue()
    endif()
    set(expected "quarn_narrowio.dll is built for ${names_${OWN}}, and this program for ${names_${run_time}}")
    if(rc EQUAL 0 OR out MATCHES "started" OR NOT err MATCHES "${expected}")
      message(FATAL_ERROR "${program} of the other run-time was not stopped with the message (${rc}):\n${out}\n${err}")
    endif()
  endforeach()
endforeach()
