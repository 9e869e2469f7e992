# What `cmake --install` gives a host's developer: the versioned libraries, the C headers, a CMake package and
# pkg-config files. The package describes imported targets by hand, because the shared libraries are made of
# static layers that are no business of an installed copy.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/dravex)
set(installed_libraries dravex)
if(TARGET sorbel)
  list(APPEND installed_libraries sorbel)
endif()

foreach(library IN LISTS installed_libraries)
  install(TARGETS ${library} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/${library} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set(PC_NAME ${library})
  get_target_property(PC_DESCRIPTION ${library} DESCRIPTION)
  if(NOT PC_DESCRIPTION)
    set(PC_DESCRIPTION ${PROJECT_DESCRIPTION})
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/library.pc.in ${library}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${library}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

set(PACKAGE_LIBRARIES ${installed_libraries})
set(PACKAGE_SOVERSION ${PROJECT_VERSION_MAJOR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/dravexConfig.cmake.in dravexConfig.cmake
                              INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(dravexConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dravexConfig.cmake ${PROJECT_BINARY_DIR}/dravexConfigVersion.cmake
        DESTINATION ${package_dir})
