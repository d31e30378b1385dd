# <quarn/version.h>, from the project's version, for every library's headers.
configure_file(${PROJECT_SOURCE_DIR}/cmake/version.h.in
  ${PROJECT_BINARY_DIR}/include/quarn/version.h @ONLY)
add_library(quarn_version_header INTERFACE)
target_include_directories(quarn_version_header INTERFACE
  $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
  $<INSTALL_INTERFACE:include>)
