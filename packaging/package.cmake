# The Debian package: cmake --build <build> --target package (or scripts/package.sh) makes
# tankgate_<version>_amd64.deb.
#
# The base folder goes to /opt/tankgate as cmake --install lays it out, except the site's state:
# conf/config.ini and bin/data.db are shipped as defaults under share/defaults and put in place by
# postinst only where absent, so that upgrades, removals and reinstalls keep them byte for byte
# (dpkg conffiles would ask at every upgrade, and the program rewrites config.ini at every start).
set(_pkg ${CMAKE_CURRENT_LIST_DIR})

install(FILES ${TANKGATE_CONFIG} ${TANKGATE_DB} DESTINATION share/defaults COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${_pkg}/tankgate.service DESTINATION /lib/systemd/system COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${_pkg}/tankgate.desktop DESTINATION /usr/share/applications COMPONENT deb EXCLUDE_FROM_ALL)
# The console's autostart entry: postinst places it in /etc/xdg/autostart where absent, prerm takes
# it away again at a removal (a dpkg conffile would stay behind, naming a program that is gone).
install(FILES ${_pkg}/tankgate-autostart.desktop DESTINATION share/defaults COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/tankgate/static/image-src/icon.svg DESTINATION /usr/share/icons/hicolor/scalable/apps
        RENAME tankgate.svg COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${_pkg}/copyright DESTINATION /usr/share/doc/tankgate COMPONENT deb EXCLUDE_FROM_ALL)
# The unit's Documentation=file:/usr/share/doc/tankgate/README.
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION /usr/share/doc/tankgate RENAME README COMPONENT deb
        EXCLUDE_FROM_ALL)
install(FILES ${_pkg}/lintian-overrides DESTINATION /usr/share/lintian/overrides RENAME tankgate
        COMPONENT deb EXCLUDE_FROM_ALL)
# A native package's changelog, compressed as Debian wants it (-n: no name or time inside, the
# same bytes at every build).
configure_file(${_pkg}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
                   COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
                   DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog)
add_custom_target(tankgate_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION /usr/share/doc/tankgate COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tankgate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tankgate developers")
# The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "gateway station for monitoring LNG tank containers on ships")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The gateway station of a monitoring network for LNG tank containers on a
ship. It reads the gauges' reports from the LoRa concentrator on a serial
port, answers them, evaluates alarms, keeps the state and history in SQLite,
drives the alarm light and forwards everything to the cloud.
.
It runs with its operator console, or without one as the systemd service
tankgate.service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/tankgate)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /opt/tankgate)
set(CPACK_STRIP_FILES ON)
# The gateway and its interface-mode tool; the site's state comes from the defaults instead, and
# the simulators stay out.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};tankgate;Unspecified;/"
    "${CMAKE_BINARY_DIR};tankgate;interface_mode;/"
    "${CMAKE_BINARY_DIR};tankgate;deb;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "tankgate developers <tankgate@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS /opt/tankgate/KTR-5530/lib/x64)
# adduser for the system user (passwd's useradd for an install into another root); the SVG image
# plugin, loaded at run time, for the console's logo; the sound plugins for the alarm tone.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, passwd, libqt5svg5, libqt5multimedia5-plugins")
# The console's header is Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pkg}/postinst ${_pkg}/prerm ${_pkg}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
