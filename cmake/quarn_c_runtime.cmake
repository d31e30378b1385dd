# Which C run-time a MinGW-w64 compiler builds for: "ucrt" (ucrtbase.dll)
# where its headers define _UCRT, as a UCRT toolchain's do (quarn's own, and
# MSYS2's UCRT64), else "msvcrt" (msvcrt.dll). The build and the installed
# package ask the same question here.
function(quarn_c_runtime_of compiler variable)
  set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/quarn_c_runtime.c)
  file(WRITE ${probe} "#include <stdio.h>\n#ifdef _UCRT\nquarn_c_runtime_is_ucrt\n#endif\n")
  execute_process(COMMAND ${compiler} -E -x c ${probe}
    OUTPUT_VARIABLE preprocessed RESULT_VARIABLE rc ERROR_VARIABLE error)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${compiler} cannot preprocess <stdio.h>:\n${error}")
  endif()
  if(preprocessed MATCHES "quarn_c_runtime_is_ucrt")
    set(${variable} ucrt PARENT_SCOPE)
  else()
    set(${variable} msvcrt PARENT_SCOPE)
  endif()
endfunction()
