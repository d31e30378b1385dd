# Configured for the Linux host, the package reports itself not found, with
# one message that names the toolchain file to use.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
set(build ${WORK_DIR}/host-user)
file(REMOVE_RECURSE ${build})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${build} -G Ninja
    -DCMAKE_CXX_COMPILER=${HOST_CXX} -DCMAKE_PREFIX_PATH=${unpacked}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX REPLACE "[ \n]+" " " said "${out}")
set(expected "quarn is a library for 64-bit Windows programs; configure with a MinGW-w64 toolchain, for example the one installed at ${unpacked}/share/quarn/mingw-w64-toolchain.cmake")
string(FIND "${said}" "${expected}" at)
if(rc EQUAL 0 OR at EQUAL -1 OR said MATCHES "windows\\.h")
  message(FATAL_ERROR "a host configure did not stop with the package's message (${rc}):\n${out}")
endif()
