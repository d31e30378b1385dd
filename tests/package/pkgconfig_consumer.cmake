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
# manifest, compiled and linked in one step and in two; "αβγ名" as its first
# argument comes back in UTF-8.
set(argument "αβγ名")
foreach(package IN ITEMS quarn-narrowio-main quarn-narrowio-main-no-manifest)
  foreach(part IN ITEMS cflags libs)
    execute_process(COMMAND ${PKG_CONFIG} --${part} ${package}
      RESULT_VARIABLE rc OUTPUT_VARIABLE ${part} ERROR_VARIABLE ${part} OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "pkg-config failed (${rc}): ${${part}}")
    endif()
    separate_arguments(${part} UNIX_COMMAND "${${part}}")
  endforeach()
  set(exe ${WORK_DIR}/pkgconfig_${package})
  run(${CC} -std=c11 ${CONSUMER_SOURCE}/utf8_main.c ${cflags} ${libs} -o ${exe}_one_step.exe)
  run(${CC} -std=c11 -c ${CONSUMER_SOURCE}/utf8_main.c ${cflags} -o ${exe}.o)
  run(${CC} ${exe}.o ${libs} -o ${exe}_two_steps.exe)
  if(package STREQUAL "quarn-narrowio-main")
    set(manifest 1)
  else()
    set(manifest 0)
  endif()
  foreach(steps IN ITEMS one_step two_steps)
    run_program(${exe}_${steps}.exe "utf8 main ${manifest} ${argument}\r?\n" ${argument})
  endforeach()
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
