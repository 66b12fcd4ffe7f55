# Debian packages of Orbeline, one per component, from one "cpack -G DEB" (or "cmake --build build
# --target package"):
#   orbeline             the service: the program folder under /opt/orbeline (ORL, vtpages/, pristine
#                        table files under share/), the systemd unit ORLWeb.service, the maintainer
#                        scripts. Install component "orbeline"; nothing of Qt, so a headless server
#                        takes no desktop libraries with it.
#   orbeline-controller  ORLSC, the tray service controller, beside ORL (install component
#                        "controller"); depends on orbeline of the same version and on Qt 6.
#   orlclient            the tray client, when trayclient/Packaging.cmake adds it.
# Install destinations are relative to "/" (ORL_INSTALL_DIR is "opt/orbeline").
#
# The package takes the program, the templates and freshly made table files from their sources, never
# from the staged build/orbeline: that folder is a running installation (scripts/run.sh) whose
# database, hive and chart images are a user's data. The live table files and the hive are never
# package files: postinst creates database/ (from share/database) and registry/ only when missing, so
# an upgrade or a reinstall leaves them as they are.

set(ORL_PACKAGE_DIR ${CMAKE_BINARY_DIR}/packaging)

# The unit that "ORL INSTALL" writes, for ORL at /opt/orbeline/ORL, made by the same code.
add_custom_command(
  OUTPUT ${ORL_PACKAGE_DIR}/ORLWeb.service
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ORL_PACKAGE_DIR}
  COMMAND $<TARGET_FILE:orl_unitfile> /${ORL_INSTALL_DIR}/ORL ${ORL_PACKAGE_DIR}/ORLWeb.service
  DEPENDS orl_unitfile
  COMMENT "Writing the unit ORLWeb.service of the package"
  VERBATIM)
# Pristine table files, made in a folder of their own so that nothing ever writes into them.
add_custom_command(
  OUTPUT ${ORL_PACKAGE_DIR}/database/ACTION.FF2
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ORL_PACKAGE_DIR}/database
  COMMAND $<TARGET_FILE:orl_mkdb> ${ORL_PACKAGE_DIR}/database
  DEPENDS orl_mkdb
  COMMENT "Making the pristine table files of the package"
  VERBATIM)
add_custom_target(package_files ALL
  DEPENDS ${ORL_PACKAGE_DIR}/ORLWeb.service ${ORL_PACKAGE_DIR}/database/ACTION.FF2)

install(TARGETS ORL RUNTIME DESTINATION ${ORL_INSTALL_DIR} COMPONENT orbeline)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/web/vtpages/ DESTINATION ${ORL_INSTALL_DIR}/vtpages COMPONENT orbeline)
install(DIRECTORY ${ORL_PACKAGE_DIR}/database/ DESTINATION ${ORL_INSTALL_DIR}/share/database COMPONENT orbeline
        FILES_MATCHING PATTERN "*.FF2")
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/make_client_certs.sh DESTINATION ${ORL_INSTALL_DIR}/share
        COMPONENT orbeline)
install(FILES ${ORL_PACKAGE_DIR}/ORLWeb.service DESTINATION lib/systemd/system COMPONENT orbeline)

# Maintainer scripts, with the install folder and the built-in key pass phrase filled in.
set(ORL_UNIT_NAME ORLWeb.service)
set(ORL_INSTALL_DIR_ABS /${ORL_INSTALL_DIR})
foreach(script postinst prerm postrm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/${script}.in ${ORL_PACKAGE_DIR}/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                  WORLD_EXECUTE)
endforeach()

set(CPACK_PACKAGE_NAME orbeline)
set(CPACK_PACKAGE_VENDOR "YAR Software, Inc.")
set(CPACK_PACKAGE_CONTACT "Orbeline maintainers <orbeline@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Server and network monitoring")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_ORBELINE_PACKAGE_NAME orbeline)
set(CPACK_DEBIAN_ORBELINE_FILE_NAME DEB-DEFAULT)
set(CPACK_COMPONENT_ORBELINE_DESCRIPTION
    "Server and network monitoring service\n The service ORL runs tests against servers on a schedule, keeps\n status and history in an embedded database, sends notifications and is\n configured through its own web interface on port 1529.")
# Beyond the libraries (dpkg-shlibdeps): fonts for the charts, openssl for the TLS client files that
# postinst makes, deb-systemd-helper for enabling the unit.
set(CPACK_DEBIAN_ORBELINE_PACKAGE_DEPENDS "fonts-dejavu-core, openssl, init-system-helpers, ca-certificates")
set(CPACK_DEBIAN_ORBELINE_PACKAGE_CONTROL_EXTRA
    "${ORL_PACKAGE_DIR}/postinst;${ORL_PACKAGE_DIR}/prerm;${ORL_PACKAGE_DIR}/postrm")

# The controller: Qt through dpkg-shlibdeps, the platform plug-ins that show its tray icon, and the
# service package of the same version (CPack writes "orbeline (= VERSION)").
set(CPACK_DEBIAN_CONTROLLER_PACKAGE_NAME orbeline-controller)
set(CPACK_DEBIAN_CONTROLLER_FILE_NAME DEB-DEFAULT)
set(CPACK_COMPONENT_CONTROLLER_DEPENDS orbeline)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_CONTROLLER_PACKAGE_DEPENDS "qt6-qpa-plugins (>= 6.4)")
set(CPACK_DEBIAN_CONTROLLER_PACKAGE_SECTION admin)
set(CPACK_COMPONENT_CONTROLLER_DESCRIPTION
    "Orbeline service controller for the desktop\n ORLSC sits in the tray of a desktop session on the monitoring server: it\n shows whether the Orbeline service runs, starts and stops it and compacts its\n table files.")

include(${CMAKE_SOURCE_DIR}/trayclient/Packaging.cmake OPTIONAL)

# Every component that has install rules gets its package.
get_cmake_property(ORL_PACKAGE_COMPONENTS COMPONENTS)
list(REMOVE_ITEM ORL_PACKAGE_COMPONENTS Unspecified)
set(CPACK_COMPONENTS_ALL ${ORL_PACKAGE_COMPONENTS})

include(CPack)
