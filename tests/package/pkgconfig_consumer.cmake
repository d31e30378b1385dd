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

# A C program's own main, linked by the C compiler, with and without the
# manifest; "αβγ名" as its first argument comes back in UTF-8.
set(argument "αβγ名")
foreach(package IN ITEMS quarn-narrowio-main quarn-narrowio-main-no-manifest)
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ${package}
    RESULT_VARIABLE rc OUTPUT_VARIABLE flags ERROR_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config failed (${rc}): ${flags}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(exe ${WORK_DIR}/pkgconfig_${package}.exe)
  run(${CC} -std=c11 ${CONSUMER_SOURCE}/utf8_main.c ${flags} -o ${exe})
  if(package STREQUAL "quarn-narrowio-main")
    run_program(${exe} "utf8 main 1 ${argument}\r?\n" ${argument})
  else()
    run_program(${exe} "utf8 main 0 ${argument}\r?\n" ${argument})
  endif()
endforeach()

# The port header by its pkg-config flags, with the C compiler.
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs quarn-narrowio-port
  RESULT_VARIABLE rc OUTPUT_VARIABLE flags ERROR_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config failed (${rc}): ${flags}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
set(exe ${WORK_DIR}/pkgconfig_port.exe)
run(${CC} -std=c11 ${CONSUMER_SOURCE}/port_consumer.c ${flags} -o ${exe})
run_program(${exe} "port ok" pkgconfig)
