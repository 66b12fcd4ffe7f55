# The Debian package "orlclient": the tray notification client. Included by cmake/Packaging.cmake before
# include(CPack); the client's files are the install component "orlclient".
set(CPACK_DEBIAN_ORLCLIENT_PACKAGE_NAME "orlclient")
set(CPACK_DEBIAN_ORLCLIENT_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_ORLCLIENT_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_ORLCLIENT_PACKAGE_PRIORITY "optional")
# The Qt run-time the program links, the platform plug-ins that show its window and tray icon, and the
# library detection of dpkg-shlibdeps for exact versions.
set(CPACK_DEBIAN_ORLCLIENT_PACKAGE_DEPENDS
    "libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), libqt6network6 (>= 6.4), libqt6multimedia6 (>= 6.4), qt6-qpa-plugins (>= 6.4)")
set(CPACK_DEBIAN_ORLCLIENT_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_ORLCLIENT_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_ORLCLIENT_DISPLAY_NAME "ORL Client")
set(CPACK_COMPONENT_ORLCLIENT_DESCRIPTION
    "Orbeline notification client\n The tray program polls the status feed of an Orbeline monitoring service every 30 seconds, shows the state of all tests as its tray icon and alerts the user by sound, a repeating alarm and the browser.")
set(CPACK_DEBIAN_ORLCLIENT_DESCRIPTION "${CPACK_COMPONENT_ORLCLIENT_DESCRIPTION}")
