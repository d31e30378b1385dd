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

# An MSVC-ABI module `name` (built by the target of that name): its sources
# compiled by clang for the MSVC target, as C where a file ends in .c and as
# C++ otherwise, and linked by lld-link into <runtime folder>/name.exe, or
# name.dll with DLL, or archived into <archive folder>/name.lib with STATIC.
# Without C_HEADERS no C or C++ library header is on the include path, only
# tests/msvc; with it, Wine's MSVC-compatible C headers for the UCRT, which
# stand in for an MSVC installation's. The headers it includes are followed
# through clang's dependency files.
#   DLL          a DLL without an entry point, its import library in this
#                folder; otherwise a console program on the MSVC run-time;
#   STATIC       a static library, whose path is the target's
#                QUARN_MSVC_LIBRARY;
#   C_HEADERS    Wine's MSVC C headers, with the UCRT (ucrtbase.dll) as the
#                run-time in place of msvcrt.dll;
#   EXCEPTIONS   C++ exceptions, as the MSVC run-time throws and catches them;
#   PDB          debug information, in name.pdb beside the module;
#   PDB_REMOVED  the same, the PDB deleted after the link: a module whose PDB
#                went missing;
#   COLUMNS      column numbers in the PDB's line records too;
#   RUNTIME      a DLL on the MSVC run-time (a program always is);
#   OPTIMIZE     the optimisation level (1 when not given);
#   BASE         the preferred base;
#   ENTRY        a program's entry point (mainCRTStartup when not given);
#   OUTPUT_NAME  the module's file name without its extension (`name` when
#                not given);
#   SOURCES      the source files (SOURCE, for one);
#   OPTIONS      more compile options;
#   INCLUDES     more include folders;
#   LIBRARIES    library targets whose import library it links (the MSVC one
#                where the target has it), and files.
function(quarn_add_msvc_module name)
  cmake_parse_arguments(arg "DLL;STATIC;C_HEADERS;EXCEPTIONS;PDB;PDB_REMOVED;COLUMNS;RUNTIME"
                        "SOURCE;OPTIMIZE;BASE;ENTRY;OUTPUT_NAME" "SOURCES;OPTIONS;INCLUDES;LIBRARIES" ${ARGN})
  set(folder ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  if(NOT arg_OPTIMIZE)
    set(arg_OPTIMIZE 1)
  endif()
  if(NOT arg_OUTPUT_NAME)
    set(arg_OUTPUT_NAME ${name})
  endif()
  if(NOT arg_ENTRY)
    set(arg_ENTRY mainCRTStartup)
  endif()
  set(compile --target=x86_64-pc-windows-msvc -nostdinc -O${arg_OPTIMIZE} -Wall -Wextra)
  if(QUARN_WERROR)
    list(APPEND compile -Werror)
  endif()
  if(arg_C_HEADERS)
    find_program(QUARN_CLANG clang REQUIRED)
    execute_process(COMMAND ${QUARN_CLANG} -print-resource-dir OUTPUT_VARIABLE clang_resources
      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    find_path(QUARN_WINE_MSVC_INCLUDE_DIR corecrt_startup.h PATHS /usr/include/wine/wine/msvcrt
      NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED DOC "Wine's MSVC-compatible C headers (libwine-dev)")
    get_filename_component(windows_headers ${QUARN_WINE_MSVC_INCLUDE_DIR}/../windows ABSOLUTE)
    list(APPEND compile -D_UCRT -isystem ${clang_resources}/include
                        -isystem ${QUARN_WINE_MSVC_INCLUDE_DIR} -idirafter ${windows_headers})
  else()
    list(APPEND compile -I${PROJECT_SOURCE_DIR}/tests/msvc)
  endif()
  foreach(dir IN LISTS arg_INCLUDES)
    list(APPEND compile -I${dir})
  endforeach()
  list(APPEND compile ${arg_OPTIONS})
  set(compile_cxx)
  if(arg_EXCEPTIONS)
    set(compile_cxx -fms-extensions -fexceptions -fcxx-exceptions)
  endif()
  set(link /nologo /nodefaultlib)
  if(arg_PDB OR arg_PDB_REMOVED)
    list(APPEND compile -g -gcodeview)
    list(APPEND link /debug /pdb:${folder}/${arg_OUTPUT_NAME}.pdb)
  endif()
  if(arg_COLUMNS)
    list(APPEND compile -gcolumn-info)
  endif()
  if(arg_STATIC)
    set(module ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${arg_OUTPUT_NAME}.lib)
  elseif(arg_DLL)
    set(module ${folder}/${arg_OUTPUT_NAME}.dll)
    list(APPEND link /dll /noentry /implib:${CMAKE_CURRENT_BINARY_DIR}/${arg_OUTPUT_NAME}.lib)
  else()
    set(module ${folder}/${arg_OUTPUT_NAME}.exe)
    list(APPEND link /entry:${arg_ENTRY} /subsystem:console)
    set(arg_RUNTIME ON)
  endif()
  if(arg_BASE)
    list(APPEND link /base:${arg_BASE})
  endif()
  set(libraries)
  set(library_targets)
  set(library_files)
  foreach(library IN LISTS arg_LIBRARIES)
    if(TARGET ${library})
      get_target_property(import_library ${library} QUARN_MSVC_IMPORT_LIBRARY)
      get_target_property(static_library ${library} QUARN_MSVC_LIBRARY)
      if(import_library)
        list(APPEND libraries ${import_library})
        list(APPEND library_files ${import_library})
      elseif(static_library)
        list(APPEND libraries ${static_library})
        list(APPEND library_files ${static_library})
      else()
        list(APPEND libraries $<TARGET_LINKER_FILE:${library}>)
      endif()
      list(APPEND library_targets ${library})
    else()
      list(APPEND libraries ${library})
    endif()
  endforeach()
  if(arg_RUNTIME)
    set(run_time vcruntime140 msvcrt kernel32)
    if(arg_C_HEADERS)
      set(run_time vcruntime140 ucrtbase kernel32)
    endif()
    foreach(library IN LISTS run_time)
      list(APPEND libraries ${QUARN_WINE_WINDOWS_DIR}/lib${library}.a)
    endforeach()
  endif()
  set(remove_pdb)
  if(arg_PDB_REMOVED)
    set(remove_pdb COMMAND ${CMAKE_COMMAND} -E rm -f ${folder}/${arg_OUTPUT_NAME}.pdb)
  endif()
  set(objects)
  foreach(source IN LISTS arg_SOURCE arg_SOURCES)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(stem ${source} NAME_WE)
    get_filename_component(extension ${source} LAST_EXT)
    if(extension STREQUAL ".c")
      find_program(QUARN_CLANG clang REQUIRED)
      set(compiler ${QUARN_CLANG} ${compile})
    else()
      find_program(QUARN_CLANGXX clang++ REQUIRED)
      set(compiler ${QUARN_CLANGXX} ${compile} ${compile_cxx})
    endif()
    set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}.obj)
    if(arg_SOURCES)
      set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}_${stem}.obj)
    endif()
    add_custom_command(OUTPUT ${object}
      COMMAND ${compiler} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  if(arg_STATIC)
    find_program(QUARN_LLVM_LIB NAMES llvm-lib-14 llvm-lib REQUIRED)
    add_custom_command(OUTPUT ${module}
      COMMAND ${CMAKE_COMMAND} -E rm -f ${module}
      COMMAND ${QUARN_LLVM_LIB} /nologo /out:${module} ${objects}
      DEPENDS ${objects}
      VERBATIM)
  else()
    find_program(QUARN_LLD_LINK lld-link REQUIRED)
    add_custom_command(OUTPUT ${module}
      COMMAND ${QUARN_LLD_LINK} ${link} /out:${module} ${objects} ${libraries}
      ${remove_pdb}
      DEPENDS ${objects} ${library_targets} ${library_files}
      VERBATIM)
  endif()
  add_custom_target(${name} ALL DEPENDS ${module})
  if(arg_STATIC)
    set_target_properties(${name} PROPERTIES QUARN_MSVC_LIBRARY ${module})
  endif()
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
