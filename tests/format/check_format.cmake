# Fails when a source of the project differs from what clang-format makes of it.
include(${CMAKE_CURRENT_LIST_DIR}/project_files.cmake)
project_files(sources *.cpp *.hpp *.h *.c)
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${sources}
  RESULT_VARIABLE rc ERROR_VARIABLE complaints)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "not formatted as .clang-format says:\n${complaints}")
endif()
