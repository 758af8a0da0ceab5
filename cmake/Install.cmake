# What `cmake --install` puts under the prefix: libkorvid.so with its
# version and SONAME, the public headers under include/korvid, the tools and
# the viewer, the GDAL plugin in lib/gdalplugins, the CMake package
# (find_package(Korvid) -> Korvid::korvid) and korvid.pc. `cpack -G DEB`
# packages the same.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(korvid PROPERTIES VERSION ${PROJECT_VERSION}
                      SOVERSION ${PROJECT_VERSION_MAJOR})
install(TARGETS korvid LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# Headers keep their folders: sources include "core/Scene.h".
foreach(folder IN ITEMS base io metadata core filters readers j2k nitf shapes korvid formats)
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvid FILES_MATCHING PATTERN "*.h")
  endif()
endforeach()

# Installed programs find the library beside them.
foreach(program IN ITEMS kvinfo kvexport kvstatus kvencode kvsample kvsynth kvview)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    # OPTIONAL: a build of only some programs still installs.
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} OPTIONAL)
  endif()
endforeach()
# GDAL looks in its own plugin directory (Debian: /usr/lib/<triplet>/gdalplugins,
# which a prefix of /usr gives) and in GDAL_DRIVER_PATH.
set(KORVID_GDAL_PLUGIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/gdalplugins CACHE STRING
    "Where the GDAL plugin installs, relative to the prefix")
if(TARGET gdal_Korvid)
  install(TARGETS gdal_Korvid LIBRARY DESTINATION ${KORVID_GDAL_PLUGIN_INSTALL_DIR} OPTIONAL)
endif()

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Korvid)
file(RELATIVE_PATH KORVID_CONFIG_TO_PREFIX /prefix/${config_dir} /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/KorvidConfig.cmake.in
               ${PROJECT_BINARY_DIR}/KorvidConfig.cmake @ONLY)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KorvidConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KorvidConfig.cmake
              ${PROJECT_BINARY_DIR}/KorvidConfigVersion.cmake
        DESTINATION ${config_dir})

# The prefix is written in at install time, so a --prefix given then counts.
configure_file(${CMAKE_CURRENT_LIST_DIR}/korvid.pc.in ${PROJECT_BINARY_DIR}/korvid.pc.in2 @ONLY)
install(CODE "
  file(READ \"${PROJECT_BINARY_DIR}/korvid.pc.in2\" text)
  string(REPLACE \"%PREFIX%\" \"\${CMAKE_INSTALL_PREFIX}\" text \"\${text}\")
  file(WRITE \"${PROJECT_BINARY_DIR}/korvid.pc\" \"\${text}\")")
install(FILES ${PROJECT_BINARY_DIR}/korvid.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Configure with -DCMAKE_INSTALL_PREFIX=/usr for the package: the library then
# goes to the multiarch directory and the plugin where GDAL finds it.
set(CPACK_PACKAGE_NAME korvid)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Korvid developers <korvid@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Korvid raster decode library, tools, viewer and GDAL driver plugin")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
include(CPack)
