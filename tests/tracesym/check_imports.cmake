# Fails when the DLL imports from any of the modules named in REFUSED: what
# reads a throw-time trace is inline in the program, which links the trace
# library it chose.
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE table RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${DLL}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${table}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
foreach(refused IN LISTS REFUSED)
  list(FIND imports "${refused}" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "${DLL} imports ${refused}: [${imports}]")
  endif()
endforeach()
if(NOT imports)
  message(FATAL_ERROR "no imports found in ${DLL}")
endif()
message(STATUS "${DLL} imports [${imports}]")
