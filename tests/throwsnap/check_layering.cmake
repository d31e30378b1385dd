# Fails when a source or header of the trace library includes anything of the
# resolver: the resolver may know the trace library, never the reverse.
file(GLOB_RECURSE files ${SOURCE_DIR}/throwsnap/*.h ${SOURCE_DIR}/throwsnap/*.hpp
  ${SOURCE_DIR}/throwsnap/*.c ${SOURCE_DIR}/throwsnap/*.cpp)
file(GLOB_RECURSE resolver_files RELATIVE ${SOURCE_DIR}/tracesym/include ${SOURCE_DIR}/tracesym/include/*)
foreach(file IN LISTS files)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS includes)
    foreach(header IN LISTS resolver_files)
      if(line MATCHES "[<\"/]${header}[>\"]" OR line MATCHES "tracesym/")
        message(FATAL_ERROR "${file} includes the resolver's ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
list(LENGTH files count)
message(STATUS "${count} files of throwsnap/ include nothing of tracesym/")
