# GCC's libbacktrace, extracted from the sources of Debian's gcc-12-source
# package into the build tree and mended there by the patches of
# tracesym/patches, applied in the order of their names.
set(QUARN_GCC_SOURCE_TARBALL /usr/src/gcc-12/gcc-12.2.0-dfsg.tar.xz CACHE FILEPATH
  "GCC source tarball (Debian's gcc-12-source) whose libbacktrace is built into quarn_tracesym")
if(NOT EXISTS ${QUARN_GCC_SOURCE_TARBALL})
  message(FATAL_ERROR "${QUARN_GCC_SOURCE_TARBALL} is missing: scripts/setup installs gcc-12-source")
endif()
find_program(QUARN_GIT git REQUIRED)
file(GLOB QUARN_LIBBACKTRACE_PATCHES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/patches/*.patch)
list(SORT QUARN_LIBBACKTRACE_PATCHES)

# Extracts into <dir>/gcc-source and sets <prefix>_DIR to its libbacktrace
# folder, <prefix>_INCLUDE to GCC's include folder, <prefix>_SOURCES to the
# sources named in OUTPUTS (without .c) and <prefix>_LICENCE to the licence
# notice written beside them.
function(quarn_extract_libbacktrace dir prefix)
  cmake_parse_arguments(arg "" "" "OUTPUTS" ${ARGN})
  get_filename_component(tarball_name ${QUARN_GCC_SOURCE_TARBALL} NAME)
  string(REGEX MATCH "^gcc-[0-9.]+[0-9]" gcc_top ${tarball_name})
  set(gcc_dir ${dir}/gcc-source)
  set(lbt_dir ${gcc_dir}/libbacktrace)
  list(TRANSFORM arg_OUTPUTS PREPEND ${lbt_dir}/ OUTPUT_VARIABLE sources)
  list(TRANSFORM sources APPEND .c)
  set(licence ${dir}/libbacktrace-LICENSE)
  # git apply inside a repository takes the paths of a patch as relative to
  # its top and silently skips those outside the current folder; the build
  # folder may lie in a checkout, so the search for one stops at ${dir}.
  set(apply)
  foreach(patch IN LISTS QUARN_LIBBACKTRACE_PATCHES)
    list(APPEND apply COMMAND ${CMAKE_COMMAND} -E chdir ${gcc_dir}
      ${CMAKE_COMMAND} -E env GIT_CEILING_DIRECTORIES=${dir}
      ${QUARN_GIT} apply --whitespace=nowarn ${patch})
  endforeach()
  # -m: files dated now, so that the build does not see them as stale.
  add_custom_command(
    OUTPUT ${sources} ${lbt_dir}/backtrace.h ${lbt_dir}/internal.h ${licence}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${gcc_dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gcc_dir}
    COMMAND tar -xJmf ${QUARN_GCC_SOURCE_TARBALL} -C ${gcc_dir} --strip-components=1
      ${gcc_top}/libbacktrace ${gcc_top}/include
    ${apply}
    COMMAND ${CMAKE_COMMAND} -DHEADER=${lbt_dir}/backtrace.h -DOUTPUT=${licence}
      -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/licence_from_header.cmake
    DEPENDS ${QUARN_GCC_SOURCE_TARBALL} ${QUARN_LIBBACKTRACE_PATCHES}
      ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/licence_from_header.cmake
    COMMENT "Extracting libbacktrace from ${tarball_name} and applying our patches"
    VERBATIM)
  set(${prefix}_DIR ${lbt_dir} PARENT_SCOPE)
  set(${prefix}_INCLUDE ${gcc_dir}/include PARENT_SCOPE)
  set(${prefix}_SOURCES ${sources} PARENT_SCOPE)
  set(${prefix}_LICENCE ${licence} PARENT_SCOPE)
endfunction()
