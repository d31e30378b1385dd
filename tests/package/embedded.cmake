# quarn added with add_subdirectory by a project of its own: it configures
# without the tools that only the tests need, compiles without -Werror, adds
# no install rules of its own, builds, links and runs; with narrowio alone it
# needs neither GCC's source archive nor the licences of the run-time DLLs.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
set(toolchain -G Ninja -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/mingw-w64.cmake -DQUARN_SOURCE=${SOURCE_DIR}
    -DCMAKE_BUILD_TYPE=Release)
set(missing ${WORK_DIR}/not-there)

function(embed name expected)
  set(build ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${build})
  run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/embedder -B ${build} ${toolchain} ${ARGN})
  file(STRINGS ${build}/CMakeCache.txt test_only
    REGEX "^(QUARN_CLANGXX|QUARN_LLD_LINK|QUARN_PKG_CONFIG|QUARN_HOST_CXX|QUARN_WINE64|gtest_)")
  if(test_only OR EXISTS ${build}/quarn/tests)
    message(FATAL_ERROR "an embedded quarn looked for what only its tests need: ${test_only}")
  endif()
  file(STRINGS ${build}/build.ninja werror REGEX "-Werror")
  if(werror)
    message(FATAL_ERROR "an embedded quarn compiles with -Werror")
  endif()
  run(${CMAKE_COMMAND} --build ${build})
  run(${CMAKE_COMMAND} --install ${build} --prefix ${build}/installed)
  if(EXISTS ${build}/installed)
    message(FATAL_ERROR "an embedded quarn installed files of its own")
  endif()
  # The narrowio embedder echoes its argument; the other writes its trace
  # to the file it names.
  set(argument "αβγ名")
  if(name STREQUAL "all")
    set(argument trace.txt)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPATH=${build}/quarn/bin
      ${SOURCE_DIR}/scripts/wine-run ${build}/embedder.exe ${argument}
    WORKING_DIRECTORY ${build} RESULT_VARIABLE rc
    OUTPUT_FILE ${build}/embedder.out ERROR_FILE ${build}/embedder.err)
  file(READ ${build}/embedder.out out)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${expected}")
    file(READ ${build}/embedder.err err)
    message(FATAL_ERROR "the ${name} embedder failed (${rc}):\n${out}\n${err}")
  endif()
endfunction()

embed(all "package ok")
embed(narrowio "utf8 main 1 αβγ名\r?\n" -DQUARN_BUILD_TRACESYM=OFF -DQUARN_BUILD_THROWSNAP=OFF
  -DQUARN_GCC_SOURCE_TARBALL=${missing}/gcc.tar.xz -DQUARN_GPL3_TEXT=${missing}/GPL-3)
if(NOT EXISTS ${WORK_DIR}/narrowio/quarn/bin/quarn_narrowio.dll OR EXISTS ${WORK_DIR}/narrowio/quarn/tracesym)
  message(FATAL_ERROR "narrowio alone built more or less than quarn_narrowio.dll")
endif()
embed(narrowio-tracesym "utf8 main 1 αβγ名\r?\n" -DQUARN_BUILD_THROWSNAP=OFF)
if(NOT EXISTS ${WORK_DIR}/narrowio-tracesym/quarn/bin/quarn_tracesym.dll
    OR EXISTS ${WORK_DIR}/narrowio-tracesym/quarn/bin/quarn_throwsnap.dll)
  message(FATAL_ERROR "narrowio with tracesym built more or less than its two DLLs")
endif()

# Installed on request, narrowio alone installs its own files, and checks
# the licences of MinGW's DLLs only where it installs those DLLs.
foreach(runtime IN ITEMS OFF ON)
  set(build ${WORK_DIR}/install-runtime-${runtime})
  file(REMOVE_RECURSE ${build})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/embedder -B ${build} ${toolchain}
      -DQUARN_BUILD_TRACESYM=OFF -DQUARN_BUILD_THROWSNAP=OFF -DQUARN_INSTALL=ON
      -DQUARN_INSTALL_RUNTIME=${runtime} -DQUARN_GPL3_TEXT=${missing}/GPL-3
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " said "${out}")
  if(runtime AND (rc EQUAL 0 OR NOT said MATCHES "QUARN_INSTALL_RUNTIME needs QUARN_GPL3_TEXT"))
    message(FATAL_ERROR "installing the run-time DLLs without their licence did not stop (${rc}):\n${out}")
  elseif(NOT runtime AND NOT rc EQUAL 0)
    message(FATAL_ERROR "installing without the run-time DLLs needed their licences (${rc}):\n${out}")
  endif()
endforeach()
set(build ${WORK_DIR}/install-runtime-OFF)
run(${CMAKE_COMMAND} --build ${build})
run(${CMAKE_COMMAND} --install ${build} --prefix ${build}/installed)
foreach(path IN ITEMS include/quarn/narrowio.hpp bin/quarn_narrowio.dll lib/pkgconfig/quarn-narrowio-main.pc)
  if(NOT EXISTS ${build}/installed/${path})
    message(FATAL_ERROR "narrowio alone did not install ${path}")
  endif()
endforeach()
foreach(path IN ITEMS include/quarn/tracesym.h lib/pkgconfig/quarn-tracesym.pc bin/libstdc++-6.dll)
  if(EXISTS ${build}/installed/${path})
    message(FATAL_ERROR "narrowio alone installed ${path}")
  endif()
endforeach()

# The combinations quarn does not build stop the configure, saying which it builds.
foreach(combination IN ITEMS "-DQUARN_BUILD_NARROWIO=OFF" "-DQUARN_BUILD_TRACESYM=OFF"
                             "-DQUARN_BUILD_NARROWIO=OFF;-DQUARN_BUILD_THROWSNAP=OFF")
  set(build ${WORK_DIR}/refused)
  file(REMOVE_RECURSE ${build})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/embedder -B ${build} ${toolchain}
      ${combination}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " said "${out}")
  if(rc EQUAL 0 OR NOT said MATCHES "quarn builds narrowio alone, narrowio with tracesym, or all three")
    message(FATAL_ERROR "${combination} did not stop with the combinations quarn builds (${rc}):\n${out}")
  endif()
endforeach()
