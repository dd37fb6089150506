# What `cmake --install` puts where: the headers, the libraries with a CMake
# package (find_package(drovel), target drovel::drovel) and a pkg-config
# file, the tool, and the plugin's jar.
include(CMakePackageConfigHelpers)

set(DROVEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/drovel CACHE STRING
    "Where drovelConfig.cmake goes, relative to the prefix")
set(DROVEL_INSTALL_JARDIR ${CMAKE_INSTALL_DATADIR}/java CACHE STRING
    "Where Drovel_Filter.jar goes (for ImageJ, point this at its plugins folder)")

install(FILES ${drovel_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS ${drovel_installed} EXPORT drovelTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT drovelTargets NAMESPACE drovel:: DESTINATION ${DROVEL_INSTALL_CMAKEDIR})

set(drovel_static_installed OFF)
if(NOT BUILD_SHARED_LIBS OR DROVEL_STATIC)
  set(drovel_static_installed ON)
endif()
configure_package_config_file(cmake/drovelConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/drovelConfig.cmake
                              INSTALL_DESTINATION ${DROVEL_INSTALL_CMAKEDIR})
# Before 1.0 a new minor version may change the routines.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/drovelConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/drovelConfig.cmake
              ${PROJECT_BINARY_DIR}/drovelConfigVersion.cmake
        DESTINATION ${DROVEL_INSTALL_CMAKEDIR})

# pkg-config: the static library needs Highway and the thread library too.
set(DROVEL_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(DROVEL_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(DROVEL_PC_LIBDIR_FULL ${CMAKE_INSTALL_LIBDIR})
else()
  set(DROVEL_PC_LIBDIR_FULL "\${exec_prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(DROVEL_PC_INCLUDEDIR_FULL ${CMAKE_INSTALL_INCLUDEDIR})
else()
  set(DROVEL_PC_INCLUDEDIR_FULL "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/drovel.pc.in ${PROJECT_BINARY_DIR}/drovel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/drovel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS drovel_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(DROVEL_JAVA)
  install(FILES ${DROVEL_PLUGIN_JAR} DESTINATION ${DROVEL_INSTALL_JARDIR})
endif()
