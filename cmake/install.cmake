# What `cmake --install` puts where, and the Debian package CPack makes of it.
include(GNUInstallDirs)

install(TARGETS siprelay siprelay-pcap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The unit, the logrotate rule and SipCfg.ini: as samples beside the documentation in every
# install, and at the places the system reads them from in the package only (the component
# "service" is left out of a plain `cmake --install`, which must not write to /etc).
set(SIPRELAY_SERVICE_FILES
  ${PROJECT_SOURCE_DIR}/packaging/siprelay.service
  ${PROJECT_SOURCE_DIR}/packaging/siprelay.logrotate
  ${PROJECT_SOURCE_DIR}/packaging/SipCfg.ini)
install(FILES ${SIPRELAY_SERVICE_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/siprelay)
install(FILES packaging/siprelay.service DESTINATION /lib/systemd/system
        COMPONENT service EXCLUDE_FROM_ALL)
install(FILES packaging/siprelay.logrotate DESTINATION /etc/logrotate.d RENAME siprelay
        COMPONENT service EXCLUDE_FROM_ALL)
install(FILES packaging/SipCfg.ini DESTINATION /etc/siprelay COMPONENT service EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME siprelay)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "siprelay maintainers <siprelay@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SIP relay and registrar for a local network")
set(CPACK_PACKAGE_DESCRIPTION
  "siprelay runs as one process on one UDP port between the desk phones and soft phones of a LAN
and an upstream SIP server. It answers REGISTER and SUBSCRIBE itself, keeps the registered users
in /var/lib/siprelay/RegUsers.txt and forwards every other SIP message unchanged. It runs as the
systemd service siprelay.service; siprelay-pcap turns its traffic log into a pcap file.")
set(CPACK_GENERATOR DEB)
# One package of both components, whichever tree it is made in.
set(CPACK_COMPONENTS_ALL Unspecified service)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "logrotate, sngrep, tshark")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
