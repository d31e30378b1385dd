# cmake --install lays out the package:
#   include/                  the public headers (internals in quarn/narrowio/detail/)
#   bin/                      the DLLs, MinGW's run-time DLLs, quarn-wine-run, quarn-resolve-trace
#   lib/                      import libraries (a UCRT build's also MSVC's, quarn_*.lib),
#                             the static library of the UTF-8 entry point (a UCRT
#                             build's also MSVC's) and the GCC driver file of its
#                             start-up for pkg-config,
#                             the UTF-8 code page manifest as an object file
#   lib/cmake/quarn/          find_package(quarn CONFIG)
#   lib/pkgconfig/            quarn-narrowio.pc, quarn-narrowio-port.pc, quarn-throwsnap.pc,
#                             quarn-throwsnapd.pc, quarn-tracesym.pc, quarn-narrowio-main.pc,
#                             quarn-narrowio-main-no-manifest.pc, quarn-narrowio-utf8-manifest.pc
#   share/quarn/              the MinGW-w64 toolchain file and the runners' Wine paths
#   share/doc/quarn/          the licence, libbacktrace's (inside quarn_tracesym.dll), the
#                             licences of the shipped run-time DLLs, the docs
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(FILES ${PROJECT_BINARY_DIR}/include/quarn/version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quarn)
install(TARGETS quarn_version_header EXPORT quarn_targets)
set_target_properties(quarn_version_header PROPERTIES EXPORT_NAME version_header)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/narrowio/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS quarn_narrowio_headers quarn_narrowio quarn_narrowio_port
  EXPORT quarn_targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
set_target_properties(quarn_narrowio PROPERTIES EXPORT_NAME narrowio)
set_target_properties(quarn_narrowio_headers PROPERTIES EXPORT_NAME narrowio_headers)
install(TARGETS quarn_narrowio_main quarn_narrowio_utf8_manifest
  EXPORT quarn_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/quarn_narrowio_utf8_manifest.o
  DESTINATION ${CMAKE_INSTALL_LIBDIR})
set_target_properties(quarn_narrowio_main PROPERTIES EXPORT_NAME narrowio_main)
set_target_properties(quarn_narrowio_utf8_manifest PROPERTIES EXPORT_NAME narrowio_utf8_manifest)
set_target_properties(quarn_narrowio_port PROPERTIES EXPORT_NAME narrowio_port)

# tracesym.hpp reads throw-time dumps by throwsnap.h's layout: the headers
# come with either library.
if(TARGET quarn_tracesym)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/throwsnap/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(TARGETS quarn_throwsnap_headers EXPORT quarn_targets)
  set_target_properties(quarn_throwsnap_headers PROPERTIES EXPORT_NAME throwsnap_headers)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/tracesym/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(TARGETS quarn_tracesym_headers quarn_tracesym
    EXPORT quarn_targets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set_target_properties(quarn_tracesym PROPERTIES EXPORT_NAME tracesym)
  set_target_properties(quarn_tracesym_headers PROPERTIES EXPORT_NAME tracesym_headers)
  # quarn_tracesym holds libbacktrace, whose licence asks for its notice.
  install(FILES ${PROJECT_BINARY_DIR}/tracesym/libbacktrace-LICENSE
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quarn)
endif()
if(TARGET quarn_throwsnap)
  install(TARGETS quarn_throwsnap quarn_throwsnapd
    EXPORT quarn_targets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set_target_properties(quarn_throwsnap PROPERTIES EXPORT_NAME throwsnap)
  set_target_properties(quarn_throwsnapd PROPERTIES EXPORT_NAME throwsnapd)
endif()

# A UCRT build's DLLs have MSVC import libraries too (quarn_X.lib beside
# quarn_X.dll.a), and its UTF-8 entry point an MSVC library of its own
# (quarn_narrowio_main.lib), which an MSVC-ABI program links.
foreach(target IN ITEMS quarn_narrowio quarn_throwsnap quarn_throwsnapd quarn_tracesym)
  if(TARGET ${target})
    get_target_property(msvc_import_library ${target} QUARN_MSVC_IMPORT_LIBRARY)
    if(msvc_import_library)
      install(FILES ${msvc_import_library} DESTINATION ${CMAKE_INSTALL_LIBDIR})
    endif()
  endif()
endforeach()
if(TARGET quarn_narrowio_main_msvc)
  get_target_property(msvc_library quarn_narrowio_main_msvc QUARN_MSVC_LIBRARY)
  install(FILES ${msvc_library} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# find_package(quarn COMPONENTS ...) names these.
set(QUARN_PACKAGE_COMPONENTS narrowio narrowio_port narrowio_main narrowio_utf8_manifest)
if(TARGET quarn_tracesym)
  list(APPEND QUARN_PACKAGE_COMPONENTS tracesym)
endif()
if(TARGET quarn_throwsnap)
  list(APPEND QUARN_PACKAGE_COMPONENTS throwsnap throwsnapd)
endif()
option(QUARN_INSTALL_RUNTIME "Install MinGW's run-time DLLs beside quarn's in bin/" ON)
set(QUARN_PACKAGE_RUNTIME_DLLS ${QUARN_INSTALL_RUNTIME})
set(quarn_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/quarn)
install(EXPORT quarn_targets NAMESPACE quarn:: DESTINATION ${quarn_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quarnConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quarnConfig.cmake
  INSTALL_DESTINATION ${quarn_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quarnConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quarnConfig.cmake ${PROJECT_BINARY_DIR}/quarnConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/quarn_utf8_manifest.cmake ${PROJECT_SOURCE_DIR}/cmake/quarn_c_runtime.cmake
  DESTINATION ${quarn_cmake_dir})

# pkg-config files that find the prefix from where they lie, so that an
# unpacked archive works wherever it is.
# The trace libraries require quarn_tracesym, as their CMake targets do.
# Libs: is the library of the name unless the caller sets pc_libs.
function(quarn_pkg_config pc_name pc_description)
  set(pc_requires "")
  if(ARGN)
    list(JOIN ARGN " " pc_requires)
    set(pc_requires "Requires: ${pc_requires}\n")
  endif()
  if(NOT DEFINED pc_libs)
    set(pc_libs "-L\${libdir} -lquarn_${pc_name}")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/quarn.pc.in
    ${PROJECT_BINARY_DIR}/pkgconfig/quarn-${pc_name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/quarn-${pc_name}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
quarn_pkg_config(narrowio
  "UTF-8 file names, environment, commands and console streams for 64-bit Windows programs (C++17)")
# The port header adds a flag, not a library of its own.
configure_file(${PROJECT_SOURCE_DIR}/cmake/quarn-narrowio-port.pc.in
  ${PROJECT_BINARY_DIR}/pkgconfig/quarn-narrowio-port.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/quarn-narrowio-port.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET quarn_throwsnap)
  quarn_pkg_config(throwsnap
    "Stack traces recorded when a C++ exception is thrown, for 64-bit Windows programs"
    quarn-tracesym)
  quarn_pkg_config(throwsnapd
    "Stack traces recorded when a C++ exception is thrown, for 64-bit Windows programs (debug configuration)"
    quarn-tracesym)
endif()
if(TARGET quarn_tracesym)
  quarn_pkg_config(tracesym
    "Return addresses resolved to function, source file and line, in 64-bit Windows programs")
endif()
# The entry point and the manifest for a program's own main; the manifest is
# an object file, which the link takes whole.
# The wide start-up comes from a GCC driver file of the compiler's own
# start-up files with crt2u.o in place of crt2.o, which is what -municode
# selects at the link: pkg-config's flags also reach the compile of a one-step build,
# where -municode would define UNICODE, and a driver file that names only
# start-up files changes nothing there.
execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpspecs OUTPUT_VARIABLE driver_rules COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "\\*startfile:\n[^\n]*" startfile "${driver_rules}")
set(narrow_startup "%{!shared:%{!mdll:%{!municode:crt2%O%s}}}")
set(wide_startup "%{!shared:%{!mdll:%{municode:crt2u%O%s}}}")
string(FIND "${startfile}" "${narrow_startup}" narrow_at)
string(FIND "${startfile}" "${wide_startup}" wide_at)
if(narrow_at EQUAL -1 OR wide_at EQUAL -1)
  message(FATAL_ERROR "${CMAKE_C_COMPILER} does not choose crt2.o or crt2u.o by -municode as MinGW-w64 "
    "GCC does; its start-up file rule is:\n${startfile}")
endif()
string(REPLACE "${narrow_startup}" "" startfile "${startfile}")
string(REPLACE "${wide_startup}" "%{!shared:%{!mdll:crt2u%O%s}}" startfile "${startfile}")
file(WRITE ${PROJECT_BINARY_DIR}/pkgconfig/quarn_narrowio_main.startup "${startfile}\n")
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/quarn_narrowio_main.startup DESTINATION ${CMAKE_INSTALL_LIBDIR})
set(pc_libs "-specs=\${libdir}/quarn_narrowio_main.startup -L\${libdir} -lquarn_narrowio_main")
quarn_pkg_config(narrowio-main-no-manifest
  "main(argc, argv) in UTF-8 for 64-bit Windows programs, by the wide start-up" quarn-narrowio)
set(pc_libs "\${libdir}/quarn_narrowio_utf8_manifest.o")
quarn_pkg_config(narrowio-utf8-manifest
  "The activeCodePage manifest that makes UTF-8 the ANSI code page of a 64-bit Windows program")
set(pc_libs "")
quarn_pkg_config(narrowio-main
  "main(argc, argv) in UTF-8 and the UTF-8 code page manifest, for 64-bit Windows programs"
  quarn-narrowio-main-no-manifest quarn-narrowio-utf8-manifest)
unset(pc_libs)

# Cross-compiling against the package: the toolchain file, the Wine runner
# that it names as the emulator, and the trace resolver.
# A UCRT build's toolchain file is the UCRT's, over the settings it shares
# with msvcrt.dll's.
if(QUARN_C_RUNTIME STREQUAL "ucrt")
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-ucrt.cmake
    DESTINATION ${CMAKE_INSTALL_DATADIR}/quarn RENAME mingw-w64-toolchain.cmake)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
    DESTINATION ${CMAKE_INSTALL_DATADIR}/quarn RENAME mingw-w64-common.cmake)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
    DESTINATION ${CMAKE_INSTALL_DATADIR}/quarn RENAME mingw-w64-toolchain.cmake)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/toolchain-paths.in
  ${PROJECT_BINARY_DIR}/toolchain-paths @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/toolchain-paths DESTINATION ${CMAKE_INSTALL_DATADIR}/quarn)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/wine-run
  DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME quarn-wine-run)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/resolve-trace
  DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME quarn-resolve-trace)

set(quarn_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/quarn)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/docs/guide.md
  DESTINATION ${quarn_doc_dir})
# The archive's own README is a user's; the repository's is its developers'.
# The UCRT archive's compiles with the archive's own compilers, which its
# programs need, where the msvcrt.dll one's uses the system's.
if(QUARN_C_RUNTIME STREQUAL "ucrt")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/docs/archive-readme.md)
  file(READ ${PROJECT_SOURCE_DIR}/docs/archive-readme.md quarn_archive_readme)
  string(REPLACE "x86_64-w64-mingw32-g++-posix -std" "<dir>/bin/x86_64-w64-mingw32ucrt-g++ -std"
    quarn_archive_readme "${quarn_archive_readme}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/archive-readme.md "${quarn_archive_readme}")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/archive-readme.md DESTINATION . RENAME README.md)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/docs/archive-readme.md DESTINATION . RENAME README.md)
endif()

# A program built against the package runs with <prefix>/bin on WINEPATH or
# beside it, MinGW's DLLs included.
if(QUARN_INSTALL_RUNTIME)
  foreach(notice IN ITEMS QUARN_GCC_RUNTIME_NOTICE QUARN_GPL3_TEXT QUARN_WINPTHREADS_NOTICE)
    if(NOT EXISTS "${${notice}}")
      message(FATAL_ERROR "QUARN_INSTALL_RUNTIME needs ${notice}, the licence of DLLs it installs")
    endif()
  endforeach()
  install(FILES ${quarn_mingw_runtime_copies} DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${QUARN_GCC_RUNTIME_NOTICE}
    DESTINATION ${quarn_doc_dir} RENAME gcc-runtime-LICENSE)
  install(FILES ${QUARN_GPL3_TEXT} DESTINATION ${quarn_doc_dir} RENAME GPL-3)
  install(FILES ${QUARN_WINPTHREADS_NOTICE}
    DESTINATION ${quarn_doc_dir} RENAME winpthreads-LICENSE)
endif()

# A UCRT build ships the compilers of quarn's UCRT run-time (ucrt-runtime/)
# that built it, as the run-time lays them out, so that the package is a
# toolchain of its own: the compilers and their driver file, the C++ headers, the
# import and static libraries, and what the GPL-3 DLLs were rebuilt from
# (the recipe and its patches) beside their licences.
if(QUARN_C_RUNTIME STREQUAL "ucrt" AND QUARN_INSTALL_RUNTIME)
  get_filename_component(quarn_ucrt_root ${CMAKE_CXX_COMPILER} DIRECTORY)
  get_filename_component(quarn_ucrt_root ${quarn_ucrt_root} DIRECTORY)
  if(NOT EXISTS ${quarn_ucrt_root}/lib/ucrt.driver)
    message(FATAL_ERROR "QUARN_INSTALL_RUNTIME on the UCRT needs quarn's UCRT compilers "
      "(cmake/mingw-w64-ucrt.cmake), not ${CMAKE_CXX_COMPILER}")
  endif()
  install(PROGRAMS ${quarn_ucrt_root}/bin/x86_64-w64-mingw32ucrt-gcc
    ${quarn_ucrt_root}/bin/x86_64-w64-mingw32ucrt-g++ DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${quarn_ucrt_root}/lib/ DESTINATION ${CMAKE_INSTALL_LIBDIR}
    FILES_MATCHING PATTERN "*.a" PATTERN "ucrt.driver")
  install(DIRECTORY ${quarn_ucrt_root}/include/c++ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(DIRECTORY ${quarn_ucrt_root}/share/licences/ DESTINATION ${quarn_doc_dir}/ucrt-runtime)
endif()

# scripts/package: the installed tree as one ZIP, inside one folder of the
# archive's name, so that unpacking it scatters nothing.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME quarn)
set(CPACK_PACKAGE_VENDOR "the quarn authors")
# The UCRT's archive has a name of its own, so that its folder never mixes
# with the msvcrt.dll one's files, whose DLLs have the same names.
if(QUARN_C_RUNTIME STREQUAL "ucrt")
  set(QUARN_ARCHIVE_NAME quarn-${PROJECT_VERSION}-win64-ucrt)
else()
  set(QUARN_ARCHIVE_NAME quarn-${PROJECT_VERSION}-win64)
endif()
set(QUARN_ARCHIVE_FOLDER ${QUARN_ARCHIVE_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_FILE_NAME ${QUARN_ARCHIVE_NAME})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# A project that embeds quarn packs itself.
if(PROJECT_IS_TOP_LEVEL)
  include(CPack)
endif()
