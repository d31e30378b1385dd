# Warnings are errors, with QUARN_WERROR, for the project's own code only,
# never for GoogleTest.
function(quarn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic $<$<BOOL:${QUARN_WERROR}>:-Werror>)
  if(QUARN_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# The MinGW run-time DLLs beside the programs, so that Wine finds them for
# ctest, for the demo and for programs started under a pseudo-terminal; the
# install takes these copies ($quarn_mingw_runtime_copies). They are copied
# with their sections page-aligned in the file (MinGW aligns them to 512
# bytes): Wine's loader reads an image aligned less whole into memory, where
# it maps an aligned one and reads only the pages touched. Debian's
# libstdc++-6.dll carries 20 MB of debug sections in its image, so that as
# shipped every program that loads it starts 20 ms later and peaks 20 MiB
# higher under Wine; aligned, its debug sections cost nothing until tracesym
# reads them. Code, data and debug information stay as they are.
function(quarn_copy_mingw_runtime dir)
  file(MAKE_DIRECTORY ${dir})
  set(copies)
  foreach(dll IN LISTS QUARN_MINGW_RUNTIME_DLLS)
    get_filename_component(name ${dll} NAME)
    set(copy ${dir}/${name})
    if(NOT EXISTS ${copy} OR ${dll} IS_NEWER_THAN ${copy})
      execute_process(COMMAND ${CMAKE_OBJCOPY} --file-alignment 0x1000 ${dll} ${copy}
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
    list(APPEND copies ${copy})
  endforeach()
  set(quarn_mingw_runtime_copies ${copies} PARENT_SCOPE)
endfunction()

# The import library that an MSVC-style link takes, quarn_X.lib beside the
# DLL's GNU one (quarn_X.dll.a), for a DLL of the UCRT build: MSVC programs
# share that run-time, and only with it do they share FILE*, errno and
# descriptors with quarn. It is made from every export of the DLL (the .def
# that the link writes, where data exports are marked DATA and get only their
# __imp_ symbol), and its path is the target's QUARN_MSVC_IMPORT_LIBRARY.
function(quarn_add_msvc_import_library target)
  if(NOT QUARN_C_RUNTIME STREQUAL "ucrt")
    return()
  endif()
  find_program(QUARN_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)
  get_target_property(name ${target} OUTPUT_NAME)
  set(def ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${name}.def)
  set(lib ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${name}.lib)
  target_link_options(${target} PRIVATE -Wl,--output-def,${def})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${QUARN_LLVM_DLLTOOL} -m i386:x86-64 -d ${def} -D $<TARGET_FILE_NAME:${target}> -l ${lib}
    BYPRODUCTS ${def} ${lib}
    VERBATIM)
  set_target_properties(${target} PROPERTIES QUARN_MSVC_IMPORT_LIBRARY ${lib})
endfunction()

# GoogleTest as the system installs it where it has one for the target, and
# otherwise from the Debian source package, built with the compiler of the
# tests (MinGW included): a cross build finds none, so it always builds its own.
macro(quarn_add_googletest)
  find_package(GTest CONFIG QUIET)
  if(NOT GTest_FOUND)
    quarn_build_googletest()
  endif()
endmacro()

macro(quarn_build_googletest)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(QUARN_SANITIZE)
    foreach(t gtest gtest_main)
      target_compile_options(${t} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    endforeach()
  endif()
endmacro()

# One ctest entry per test program: each Wine process start costs, so the
# cases of a program run in one process.
function(quarn_add_test name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest_main)
  quarn_warnings(${name})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# A probe program and the Python driver that starts it under Wine through the
# pty harness, as one ctest entry. With UTF8_CODE_PAGE, the same again with
# a second build of the probe that has the UTF-8 code page manifest, whose
# name the driver takes as its third argument.
function(quarn_add_pty_test name)
  cmake_parse_arguments(arg "UTF8_CODE_PAGE" "PROBE;DRIVER" "SOURCES" ${ARGN})
  set(probes ${arg_PROBE})
  if(arg_UTF8_CODE_PAGE)
    list(APPEND probes ${arg_PROBE}_utf8_code_page)
  endif()
  foreach(probe IN LISTS probes)
    add_executable(${probe} ${arg_SOURCES})
    target_link_libraries(${probe} PRIVATE quarn::narrowio)
    quarn_warnings(${probe})
  endforeach()
  add_test(NAME ${name}
    COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/${arg_DRIVER}
            ${PROJECT_SOURCE_DIR}/scripts/wine-run $<TARGET_FILE_DIR:${arg_PROBE}>
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(arg_UTF8_CODE_PAGE)
    set(probe ${arg_PROBE}_utf8_code_page)
    target_link_libraries(${probe} PRIVATE quarn::narrowio_utf8_manifest)
    add_test(NAME ${name}_utf8_code_page
      COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/${arg_DRIVER}
              ${PROJECT_SOURCE_DIR}/scripts/wine-run $<TARGET_FILE_DIR:${probe}> $<TARGET_FILE_NAME:${probe}>
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
endfunction()

# An MSVC-ABI module `name` (built by the target of that name): one source
# file compiled by clang for the MSVC target without any C or C++ library
# headers, with tests/msvc on the include path, and linked by lld-link into
# <runtime folder>/name.exe, or name.dll with DLL. The headers it includes
# are followed through clang's dependency file.
#   DLL          a DLL without an entry point, its import library in this
#                folder; otherwise a console program on the MSVC run-time;
#   EXCEPTIONS   C++ exceptions, as the MSVC run-time throws and catches them;
#   PDB          debug information, in name.pdb beside the module;
#   PDB_REMOVED  the same, the PDB deleted after the link: a module whose PDB
#                went missing;
#   COLUMNS      column numbers in the PDB's line records too;
#   RUNTIME      a DLL on the MSVC run-time (a program always is);
#   OPTIMIZE     the optimisation level (1 when not given);
#   BASE         the preferred base;
#   INCLUDES     more include folders;
#   LIBRARIES    library targets whose import library it links (the MSVC one
#                where the target has it), and files.
function(quarn_add_msvc_module name)
  cmake_parse_arguments(arg "DLL;EXCEPTIONS;PDB;PDB_REMOVED;COLUMNS;RUNTIME" "SOURCE;OPTIMIZE;BASE"
                        "INCLUDES;LIBRARIES" ${ARGN})
  get_filename_component(source ${arg_SOURCE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}.obj)
  set(folder ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  if(NOT arg_OPTIMIZE)
    set(arg_OPTIMIZE 1)
  endif()
  set(compile --target=x86_64-pc-windows-msvc -nostdinc -O${arg_OPTIMIZE} -Wall -Wextra -Werror
              -I${PROJECT_SOURCE_DIR}/tests/msvc)
  foreach(dir IN LISTS arg_INCLUDES)
    list(APPEND compile -I${dir})
  endforeach()
  if(arg_EXCEPTIONS)
    list(APPEND compile -fms-extensions -fexceptions -fcxx-exceptions)
  endif()
  set(link /nologo /nodefaultlib)
  if(arg_PDB OR arg_PDB_REMOVED)
    list(APPEND compile -g -gcodeview)
    list(APPEND link /debug /pdb:${folder}/${name}.pdb)
  endif()
  if(arg_COLUMNS)
    list(APPEND compile -gcolumn-info)
  endif()
  if(arg_DLL)
    set(module ${folder}/${name}.dll)
    list(APPEND link /dll /noentry /implib:${CMAKE_CURRENT_BINARY_DIR}/${name}.lib)
  else()
    set(module ${folder}/${name}.exe)
    list(APPEND link /entry:mainCRTStartup /subsystem:console)
    set(arg_RUNTIME ON)
  endif()
  if(arg_BASE)
    list(APPEND link /base:${arg_BASE})
  endif()
  set(libraries)
  set(library_targets)
  foreach(library IN LISTS arg_LIBRARIES)
    if(TARGET ${library})
      get_target_property(import_library ${library} QUARN_MSVC_IMPORT_LIBRARY)
      if(import_library)
        list(APPEND libraries ${import_library})
      else()
        list(APPEND libraries $<TARGET_LINKER_FILE:${library}>)
      endif()
      list(APPEND library_targets ${library})
    else()
      list(APPEND libraries ${library})
    endif()
  endforeach()
  if(arg_RUNTIME)
    foreach(library IN ITEMS vcruntime140 msvcrt kernel32)
      list(APPEND libraries ${QUARN_WINE_WINDOWS_DIR}/lib${library}.a)
    endforeach()
  endif()
  set(remove_pdb)
  if(arg_PDB_REMOVED)
    set(remove_pdb COMMAND ${CMAKE_COMMAND} -E rm -f ${folder}/${name}.pdb)
  endif()
  add_custom_command(OUTPUT ${object}
    COMMAND ${QUARN_CLANGXX} ${compile} -MD -MF ${object}.d -c ${source} -o ${object}
    DEPENDS ${source}
    DEPFILE ${object}.d
    VERBATIM)
  add_custom_command(OUTPUT ${module}
    COMMAND ${QUARN_LLD_LINK} ${link} /out:${module} ${object} ${libraries}
    ${remove_pdb}
    DEPENDS ${object} ${library_targets}
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${module})
endfunction()

# A second build of the test program `name`, as it is configured so far, with
# the UTF-8 code page manifest: every function of quarn answers the same
# whichever code page the process has. It runs in a folder of its own, beside
# the first build.
function(quarn_add_utf8_code_page_variant name)
  set(variant ${name}_utf8_code_page)
  get_target_property(sources ${name} SOURCES)
  add_executable(${variant} ${sources})
  foreach(property IN ITEMS LINK_LIBRARIES COMPILE_DEFINITIONS COMPILE_OPTIONS
                            INCLUDE_DIRECTORIES CXX_STANDARD)
    get_target_property(value ${name} ${property})
    if(value)
      set_property(TARGET ${variant} PROPERTY ${property} ${value})
    endif()
  endforeach()
  target_link_libraries(${variant} PRIVATE quarn::narrowio_utf8_manifest)
  get_property(dependencies TARGET ${name} PROPERTY MANUALLY_ADDED_DEPENDENCIES)
  if(dependencies)
    add_dependencies(${variant} ${dependencies})
  endif()
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/utf8_code_page/${name})
  file(MAKE_DIRECTORY ${folder})
  add_test(NAME ${variant} COMMAND ${variant} --gtest_brief=1 WORKING_DIRECTORY ${folder})
endfunction()
