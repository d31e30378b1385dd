# Fails when git tracks a binary file outside the fuzzers' regression inputs,
# the one place where binary fixtures belong: whatever else a build or a test
# writes stays out of the repository.
find_program(GIT git REQUIRED)
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} -c core.quotePath=false ls-files --eol
  RESULT_VARIABLE rc OUTPUT_VARIABLE listing ERROR_VARIABLE error)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "git ls-files failed (${rc}): ${error}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" entries "${listing}")
set(misplaced)
foreach(entry IN LISTS entries)
  # "i/<index eol> w/<worktree eol> attr/<attributes>\t<path>"
  if(entry MATCHES "^i/-text [^\t]*\t(.*)$")
    set(path ${CMAKE_MATCH_1})
    if(NOT path MATCHES "^fuzz/[^/]+/regressions/[^/]+$")
      list(APPEND misplaced ${path})
    endif()
  endif()
endforeach()
if(misplaced)
  list(JOIN misplaced "\n  " misplaced)
  message(FATAL_ERROR "binary files tracked outside fuzz/*/regressions/:\n  ${misplaced}")
endif()
