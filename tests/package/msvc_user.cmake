# An MSVC user's CMake project with the UCRT archive alone, configured with
# the MSVC-style toolchain file of the source tree (clang-cl over Wine's
# headers): built, its DLLs copied beside it by $<TARGET_RUNTIME_DLLS>, run,
# and the file it wrote under a UTF-8 name read from the Linux side; and its
# program ported by the port header, given a UTF-8 argument.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
set(build ${WORK_DIR}/msvc-user)
set(written "${WORK_DIR}/msvc-κείμενο-名前.txt")
file(REMOVE_RECURSE ${build} ${written})
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/msvc_consumer -B ${build} -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/msvc-clang.cmake
    -DCMAKE_PREFIX_PATH=${unpacked} -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
run(${CMAKE_COMMAND} --build ${build})
foreach(dll IN ITEMS quarn_narrowio libstdc++-6 libgcc_s_seh-1 libwinpthread-1)
  if(NOT EXISTS ${build}/${dll}.dll)
    message(FATAL_ERROR "$<TARGET_RUNTIME_DLLS> did not bring ${dll}.dll")
  endif()
endforeach()
run_program_alone(${build}/msvc_consumer.exe "msvc user ok")
run_program(${build}/msvc_port_consumer.exe "port ok πακέτο_包\r?\n" "πακέτο_包")
file(READ ${written} text)
file(REMOVE ${written})
if(NOT text STREQUAL "γειά σου, 世界\n")
  message(FATAL_ERROR "the program wrote '${text}'")
endif()
