# Fails when a Python file of the project does not compile or breaks the
# style that .flake8 sets.
include(${CMAKE_CURRENT_LIST_DIR}/project_files.cmake)
project_files(sources *.py)
# Compiled files go to the build tree, not beside the sources.
set(ENV{PYTHONPYCACHEPREFIX} ${WORK_DIR}/pycache)
foreach(check IN ITEMS "${PYTHON};-m;py_compile" "${FLAKE8}")
  execute_process(COMMAND ${check} ${sources} WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${check}:\n${out}")
  endif()
endforeach()
