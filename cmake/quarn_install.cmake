# cmake --install lays out include/, bin/ (DLLs), lib/ (import libraries) and
# lib/cmake/quarn/, so that find_package(quarn CONFIG) gives quarn::narrowio
# and the trace libraries.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/narrowio/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS quarn_narrowio_headers quarn_narrowio
  EXPORT quarn_targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
set_target_properties(quarn_narrowio PROPERTIES EXPORT_NAME narrowio)
set_target_properties(quarn_narrowio_headers PROPERTIES EXPORT_NAME narrowio_headers)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/throwsnap/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS quarn_throwsnap_headers quarn_throwsnap quarn_throwsnapd
  EXPORT quarn_targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
set_target_properties(quarn_throwsnap PROPERTIES EXPORT_NAME throwsnap)
set_target_properties(quarn_throwsnapd PROPERTIES EXPORT_NAME throwsnapd)
set_target_properties(quarn_throwsnap_headers PROPERTIES EXPORT_NAME throwsnap_headers)

install(EXPORT quarn_targets NAMESPACE quarn:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quarn)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quarnConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quarnConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quarn)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quarnConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quarnConfig.cmake ${PROJECT_BINARY_DIR}/quarnConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quarn)

option(QUARN_INSTALL_RUNTIME "Install MinGW's run-time DLLs beside quarn's in bin/" ON)
if(QUARN_INSTALL_RUNTIME)
  install(FILES ${QUARN_MINGW_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
