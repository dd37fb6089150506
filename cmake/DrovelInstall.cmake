# What `cmake --install` puts where: the headers, the libraries with a CMake
# package (find_package(drovel), target drovel::drovel) and pkg-config
# files (drovel, and drovel_static beside a shared library), the tool, and
# the plugin's jar.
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

# pkg-config. The prefix is found from the .pc file's own place, so that
# `cmake --install --prefix <elsewhere>` gives a working file too.
set(drovel_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${drovel_pc_dir})
  set(DROVEL_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH drovel_pc_up /prefix/${drovel_pc_dir} /prefix)
  string(REGEX REPLACE "/$" "" drovel_pc_up ${drovel_pc_up})
  set(DROVEL_PC_PREFIX "\${pcfiledir}/${drovel_pc_up}")
endif()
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
# drovel.pc: -ldrovel, with Highway, the thread library and, for C
# programs, the C++ library for --static.
set(DROVEL_PC_NAME drovel)
set(DROVEL_PC_REQUIRES Requires.private)
set(DROVEL_PC_LIBS "-L\${libdir} -ldrovel")
set(DROVEL_PC_LIBS_PRIVATE "-pthread -lstdc++ -lm")
configure_file(cmake/drovel.pc.in ${PROJECT_BINARY_DIR}/drovel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/drovel.pc DESTINATION ${drovel_pc_dir})
if(drovel_static IN_LIST drovel_installed)
  # Beside libdrovel.so, -ldrovel takes the shared library even with
  # --static: drovel_static.pc names the archive itself, and its
  # dependencies outright, as drovel::drovel_static does.
  set(DROVEL_PC_NAME drovel_static)
  set(DROVEL_PC_REQUIRES Requires)
  set(DROVEL_PC_LIBS "\${libdir}/${CMAKE_STATIC_LIBRARY_PREFIX}drovel${CMAKE_STATIC_LIBRARY_SUFFIX} -pthread -lstdc++ -lm")
  set(DROVEL_PC_LIBS_PRIVATE "")
  configure_file(cmake/drovel.pc.in ${PROJECT_BINARY_DIR}/drovel_static.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/drovel_static.pc DESTINATION ${drovel_pc_dir})
endif()

install(TARGETS drovel_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(DROVEL_JAVA)
  install(FILES ${DROVEL_PLUGIN_JAR} DESTINATION ${DROVEL_INSTALL_JARDIR})
endif()
