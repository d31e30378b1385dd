# Packs the build with CPack, checks that the archive holds exactly what
# cmake --install lays out, and unpacks it into an empty folder for the tests
# that use it.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run(${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/cpack)
set(archive ${WORK_DIR}/cpack/${ARCHIVE_NAME})
if(NOT EXISTS ${archive})
  message(FATAL_ERROR "scripts/package's archive is not ${ARCHIVE_NAME}")
endif()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/installed)
file(GLOB_RECURSE installed RELATIVE ${WORK_DIR}/installed ${WORK_DIR}/installed/*)
# Unpacked, the archive is one folder of its own name.
set(unzipped ${WORK_DIR}/unzipped)
file(MAKE_DIRECTORY ${unzipped})
run(${CMAKE_COMMAND} -E chdir ${unzipped} ${CMAKE_COMMAND} -E tar xf ${archive})
file(GLOB top RELATIVE ${unzipped} ${unzipped}/*)
string(REGEX REPLACE "\\.zip$" "" folder ${ARCHIVE_NAME})
if(NOT top STREQUAL folder OR NOT IS_DIRECTORY ${unzipped}/${folder})
  message(FATAL_ERROR "the archive unpacks into ${top}, not one folder ${folder}")
endif()
file(RENAME ${unzipped}/${folder} ${unpacked})
file(GLOB_RECURSE packed RELATIVE ${unpacked} ${unpacked}/*)
list(SORT installed)
list(SORT packed)
if(NOT packed STREQUAL installed)
  string(REPLACE ";" "\n  " installed "${installed}")
  string(REPLACE ";" "\n  " packed "${packed}")
  message(FATAL_ERROR "the archive holds\n  ${packed}\nbut the install lays out\n  ${installed}")
endif()

# What a user relies on being there, by name.
foreach(path
    include/quarn/narrowio.hpp include/quarn/narrowio.h include/quarn/narrowio/port.h
    include/quarn/narrowio/code_page.h include/quarn/throwsnap.h include/quarn/throwsnap_format.hpp
    include/quarn/tracesym.h include/quarn/tracesym.hpp include/quarn/version.h README.md
    bin/quarn_narrowio.dll bin/quarn_throwsnap.dll bin/quarn_throwsnapd.dll bin/quarn_tracesym.dll
    bin/libstdc++-6.dll bin/libgcc_s_seh-1.dll bin/libwinpthread-1.dll
    bin/quarn-wine-run bin/quarn-resolve-trace
    lib/quarn_narrowio.dll.a lib/libquarn_narrowio_main.a lib/quarn_narrowio_main.startup
    lib/quarn_narrowio_utf8_manifest.o
    lib/cmake/quarn/quarnConfig.cmake
    lib/pkgconfig/quarn-narrowio.pc lib/pkgconfig/quarn-narrowio-port.pc lib/pkgconfig/quarn-throwsnap.pc
    lib/pkgconfig/quarn-throwsnapd.pc lib/pkgconfig/quarn-tracesym.pc lib/pkgconfig/quarn-narrowio-main.pc
    lib/pkgconfig/quarn-narrowio-main-no-manifest.pc lib/pkgconfig/quarn-narrowio-utf8-manifest.pc
    share/quarn/mingw-w64-toolchain.cmake
    share/doc/quarn/LICENSE share/doc/quarn/guide.md share/doc/quarn/gcc-runtime-LICENSE
    share/doc/quarn/winpthreads-LICENSE share/doc/quarn/libbacktrace-LICENSE)
  if(NOT EXISTS ${unpacked}/${path})
    message(FATAL_ERROR "not in the archive: ${path}")
  endif()
endforeach()
# What an MSVC-ABI program links, in the UCRT archive only.
if(RUN_TIME STREQUAL "ucrt")
  foreach(library IN ITEMS quarn_narrowio quarn_throwsnap quarn_throwsnapd quarn_tracesym
                           quarn_narrowio_main)
    if(NOT EXISTS ${unpacked}/lib/${library}.lib)
      message(FATAL_ERROR "not in the UCRT archive: lib/${library}.lib")
    endif()
  endforeach()
endif()
foreach(program quarn-wine-run quarn-resolve-trace)
  execute_process(COMMAND test -x ${unpacked}/bin/${program} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "not executable once unpacked: bin/${program}")
  endif()
endforeach()

file(STRINGS ${unpacked}/include/quarn/version.h version_line REGEX "QUARN_VERSION_STRING")
if(NOT version_line MATCHES "\"${VERSION}\"")
  message(FATAL_ERROR "quarn/version.h says ${version_line}, the project is ${VERSION}")
endif()

# Every relative link of the archive's Markdown leads to a file in it, and
# the path of the source tree it names is one the archive holds.
run(python3 ${CMAKE_CURRENT_LIST_DIR}/check_links.py ${unpacked} ${SOURCE_DIR})
