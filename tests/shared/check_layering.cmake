# Fails when the internals that the libraries share use anything of a
# library: the libraries may use shared/, never the reverse. A file there
# includes only the system's and the language's headers and its neighbours,
# and its targets link no target of quarn's.
file(GLOB_RECURSE files ${SOURCE_DIR}/shared/*.h ${SOURCE_DIR}/shared/*.hpp
  ${SOURCE_DIR}/shared/*.c ${SOURCE_DIR}/shared/*.cpp)
foreach(file IN LISTS files)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS includes)
    if(line MATCHES "[<\"]quarn/")
      message(FATAL_ERROR "${file} includes a library's header: ${line}")
    endif()
    if(line MATCHES "\"([^\"]+)\"")
      if(NOT EXISTS ${SOURCE_DIR}/shared/${CMAKE_MATCH_1})
        message(FATAL_ERROR "${file} includes ${line}, which shared/ does not hold")
      endif()
    endif()
  endforeach()
endforeach()
file(STRINGS ${SOURCE_DIR}/shared/CMakeLists.txt links REGEX "target_link_libraries")
foreach(line IN LISTS links)
  string(REGEX REPLACE "^[ \t]*target_link_libraries\\([ \t]*[A-Za-z0-9_]+" "" linked "${line}")
  if(linked MATCHES "quarn")
    message(FATAL_ERROR "shared/CMakeLists.txt links a target of quarn's: ${line}")
  endif()
endforeach()
list(LENGTH files count)
message(STATUS "${count} files of shared/ use nothing of the libraries")
