# What `cmake --install` gives a host's developer: the versioned libraries, the C headers, a CMake package and
# pkg-config files. The package describes imported targets by hand, because the shared libraries are made of
# static layers that are no business of an installed copy.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/dravex)
set(installed_libraries dravex)
set(description_dravex ${PROJECT_DESCRIPTION})
if(TARGET sorbel)
  list(APPEND installed_libraries sorbel)
  set(description_sorbel "Hashes, ciphers and the decryption of stat-data messages")
endif()

# The .pc files find the prefix from where they lie, so that an installed tree still works once moved; a
# library folder given as an absolute path is taken as it stands.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
else()
  file(RELATIVE_PATH pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" pc_to_prefix ${pc_to_prefix})
  set(PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  set(PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
else()
  set(PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()

foreach(library IN LISTS installed_libraries)
  install(TARGETS ${library} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/${library} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set(PC_NAME ${library})
  set(PC_DESCRIPTION ${description_${library}})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/library.pc.in ${library}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${library}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

set(PACKAGE_LIBRARIES ${installed_libraries})
set(PACKAGE_SOVERSION ${PROJECT_VERSION_MAJOR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/dravexConfig.cmake.in dravexConfig.cmake
                              INSTALL_DESTINATION ${package_dir}
                              PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(dravexConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dravexConfig.cmake ${PROJECT_BINARY_DIR}/dravexConfigVersion.cmake
        DESTINATION ${package_dir})
