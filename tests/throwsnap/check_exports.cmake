# Compares the export table of each DLL in DLLS with the trace library's
# names, or with the sorted list EXPECTED.
set(expected
  _ZN5quarn10stacktrace4impl24assert_no_pending_tracesEv
  quarn_stacktrace_impl_current_exception_stacktrace
  quarn_stacktrace_impl_ref_capture_stacktraces_at_throw
  quarn_throwsnap_current_exception_rethrow_stacktrace
  quarn_throwsnap_exception_object_rethrow_stacktrace
  quarn_throwsnap_exception_object_stacktrace
  quarn_throwsnap_register_cxa_get_globals)
if(DEFINED EXPECTED)
  set(expected ${EXPECTED})
endif()
foreach(dll IN LISTS DLLS)
  execute_process(COMMAND ${OBJDUMP} -p ${dll} OUTPUT_VARIABLE table RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${dll}")
  endif()
  # The name table: a heading, then one "[ ordinal] name" line per export.
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" section "${table}")
  string(REGEX REPLACE "\t\\[ *[0-9]+\\] " "\t" section "${section}")
  string(REGEX MATCHALL "\t[^\n]+" names "${section}")
  list(TRANSFORM names STRIP)
  list(SORT names)
  if(NOT names STREQUAL expected)
    message(FATAL_ERROR "${dll} exports [${names}], expected [${expected}]")
  endif()
  message(STATUS "${dll}: ${names}")
endforeach()
