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
  list(FIND ARGN "-DQUARN_INSTALL=ON" installing)
  if(installing EQUAL -1)
    run(${CMAKE_COMMAND} --install ${build} --prefix ${build}/installed)
    if(EXISTS ${build}/installed)
      message(FATAL_ERROR "an embedded quarn installed files of its own")
    endif()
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

# One part per ctest entry, so that the builds run side by side.
if(PART STREQUAL "all")
  embed(all "package ok")
elseif(PART STREQUAL "narrowio")
  # Installed on request, narrowio alone installs its own files, and checks
  # the licences of MinGW's DLLs only where it installs those DLLs.
  embed(narrowio "utf8 main 1 αβγ名\r?\n" -DQUARN_BUILD_TRACESYM=OFF -DQUARN_BUILD_THROWSNAP=OFF
    -DQUARN_GCC_SOURCE_TARBALL=${missing}/gcc.tar.xz -DQUARN_GPL3_TEXT=${missing}/GPL-3
    -DQUARN_INSTALL=ON -DQUARN_INSTALL_RUNTIME=OFF)
  set(build ${WORK_DIR}/narrowio)
  if(EXISTS ${build}/quarn/tracesym)
    message(FATAL_ERROR "narrowio alone configured tracesym")
  endif()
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
elseif(PART STREQUAL "narrowio-tracesym")
  embed(narrowio-tracesym "utf8 main 1 αβγ名\r?\n" -DQUARN_BUILD_THROWSNAP=OFF)
  if(NOT EXISTS ${WORK_DIR}/narrowio-tracesym/quarn/bin/quarn_tracesym.dll
      OR EXISTS ${WORK_DIR}/narrowio-tracesym/quarn/bin/quarn_throwsnap.dll)
    message(FATAL_ERROR "narrowio with tracesym built more or less than its two DLLs")
  endif()
elseif(PART STREQUAL "refused")
  # The combinations quarn does not build stop the configure, saying which
  # it builds; so does an install of MinGW's DLLs without their licences.
  set(build ${WORK_DIR}/refused)
  foreach(combination IN ITEMS "-DQUARN_BUILD_NARROWIO=OFF" "-DQUARN_BUILD_TRACESYM=OFF"
                               "-DQUARN_BUILD_NARROWIO=OFF;-DQUARN_BUILD_THROWSNAP=OFF"
                               "-DQUARN_BUILD_TRACESYM=OFF;-DQUARN_BUILD_THROWSNAP=OFF;-DQUARN_INSTALL=ON;-DQUARN_GPL3_TEXT=${missing}/GPL-3")
    file(REMOVE_RECURSE ${build})
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/embedder -B ${build} ${toolchain}
        ${combination}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    string(REGEX REPLACE "[ \n]+" " " said "${out}")
    set(expected "quarn builds narrowio alone, narrowio with tracesym, or all three")
    if(combination MATCHES "QUARN_INSTALL=ON")
      set(expected "QUARN_INSTALL_RUNTIME needs QUARN_GPL3_TEXT")
    endif()
    if(rc EQUAL 0 OR NOT said MATCHES "${expected}")
      message(FATAL_ERROR "${combination} did not stop saying \"${expected}\" (${rc}):\n${out}")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "no part ${PART}")
endif()
