# Fails when a source of the project differs from what clang-format makes of it.
# Every folder of the tree but build/ (which holds a Wine prefix) and .git.
file(GLOB dirs LIST_DIRECTORIES true ${SOURCE_DIR}/*)
list(FILTER dirs EXCLUDE REGEX "/(build|\\.git)$")
set(sources)
foreach(dir IN LISTS dirs)
  file(GLOB_RECURSE found ${dir}/*.cpp ${dir}/*.hpp ${dir}/*.h ${dir}/*.c)
  list(APPEND sources ${found})
endforeach()
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${sources}
  RESULT_VARIABLE rc ERROR_VARIABLE complaints)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "not formatted as .clang-format says:\n${complaints}")
endif()
