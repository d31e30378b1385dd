# Every path of the toolchain that the build, the tests and the install use,
# as cache variables. Wine's folders come from scripts/toolchain-paths, which
# the scripts share; the MinGW run-time DLLs are where the compiler finds them.
execute_process(
  COMMAND sh -c ". ./toolchain-paths && printf '%s;%s' \"$QUARN_WINE_DIR\" \"$QUARN_WINE_WINDOWS_DIR\""
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/scripts
  OUTPUT_VARIABLE quarn_script_paths COMMAND_ERROR_IS_FATAL ANY)
list(GET quarn_script_paths 0 quarn_default)
set(QUARN_WINE_DIR ${quarn_default} CACHE PATH "Folder of wine64 and wineserver")
list(GET quarn_script_paths 1 quarn_default)
set(QUARN_WINE_WINDOWS_DIR ${quarn_default} CACHE PATH "Folder of Wine's own DLLs and import libraries")

if(WIN32)
  set(quarn_runtime_dlls)
  foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    get_filename_component(path ${path} REALPATH)
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not find ${dll}")
    endif()
    list(APPEND quarn_runtime_dlls ${path})
  endforeach()
  set(QUARN_MINGW_RUNTIME_DLLS ${quarn_runtime_dlls} CACHE STRING
    "The MinGW run-time DLLs that every program of the build needs")

  # The MSVC-ABI test programs: clang for the MSVC target, lld-link against
  # Wine's import libraries.
  find_program(QUARN_CLANGXX clang++ REQUIRED)
  find_program(QUARN_LLD_LINK lld-link REQUIRED)
endif()
