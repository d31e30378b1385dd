# The consumer built by the MinGW compiler with nothing but pkg-config's
# flags, from the unpacked archive, against each configuration of the trace
# library.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
set(ENV{PKG_CONFIG_LIBDIR} ${unpacked}/lib/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})
foreach(config IN ITEMS throwsnap throwsnapd)
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs quarn-narrowio quarn-${config}
    RESULT_VARIABLE rc OUTPUT_VARIABLE flags ERROR_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config failed (${rc}): ${flags}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(exe ${WORK_DIR}/pkgconfig_${config}.exe)
  run(${CXX} ${CONSUMER_SOURCE}/main.cpp ${flags} -o ${exe})
  run_program(${exe} "package ok")
endforeach()

# The port header by its pkg-config flags, with the C compiler.
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs quarn-narrowio-port
  RESULT_VARIABLE rc OUTPUT_VARIABLE flags ERROR_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config failed (${rc}): ${flags}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
string(REGEX REPLACE "g\\+\\+(-posix)?$" "gcc\\1" cc "${CXX}")
set(exe ${WORK_DIR}/pkgconfig_port.exe)
run(${cc} -std=c11 ${CONSUMER_SOURCE}/port_consumer.c ${flags} -o ${exe})
run_program(${exe} "port ok" pkgconfig)
