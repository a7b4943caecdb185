# What `cmake --install` puts where on Linux, and the Debian package CPack makes of it.
include(GNUInstallDirs)

install(TARGETS siprelay siprelay-pcap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The manual pages and the changelog, with the version filled in and compressed as Debian wants
# them (gzip -9n: no name or time stamp, so that a rebuild gives the same bytes).
find_program(SIPRELAY_GZIP gzip REQUIRED)
set(SIPRELAY_GZIPPED)
foreach(page packaging/man/siprelay.8 packaging/man/siprelay-pcap.1 packaging/debian/changelog.in)
  get_filename_component(name ${page} NAME)
  string(REPLACE ".in" "" name ${name})
  configure_file(${page} ${CMAKE_BINARY_DIR}/doc/${name} @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/${name}.gz
                     COMMAND ${SIPRELAY_GZIP} -9nc ${CMAKE_BINARY_DIR}/doc/${name} >
                             ${CMAKE_BINARY_DIR}/doc/${name}.gz
                     DEPENDS ${CMAKE_BINARY_DIR}/doc/${name} ${page})
  list(APPEND SIPRELAY_GZIPPED ${CMAKE_BINARY_DIR}/doc/${name}.gz)
endforeach()
add_custom_target(siprelay_docs ALL DEPENDS ${SIPRELAY_GZIPPED})
install(FILES ${CMAKE_BINARY_DIR}/doc/siprelay.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${CMAKE_BINARY_DIR}/doc/siprelay-pcap.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The unit, the logrotate rule and SipCfg.ini: as samples beside the documentation in every
# install, and at the places the system reads them from in the package only (the component
# "service" is left out of a plain `cmake --install`, which must not write to /etc).
set(SIPRELAY_SERVICE_FILES
  ${PROJECT_SOURCE_DIR}/packaging/siprelay.service
  ${PROJECT_SOURCE_DIR}/packaging/siprelay.logrotate
  ${PROJECT_SOURCE_DIR}/packaging/SipCfg.ini)
install(FILES ${SIPRELAY_SERVICE_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/siprelay)
# The Grafana dashboard of the relay's metrics, to import.
install(FILES packaging/grafana/siprelay-dashboard.json DESTINATION ${CMAKE_INSTALL_DATADIR}/siprelay)
install(FILES packaging/siprelay.service DESTINATION /lib/systemd/system
        COMPONENT service EXCLUDE_FROM_ALL)
install(FILES packaging/siprelay.logrotate DESTINATION /etc/logrotate.d RENAME siprelay
        COMPONENT service EXCLUDE_FROM_ALL)
install(FILES packaging/SipCfg.ini DESTINATION /etc/siprelay COMPONENT service EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME siprelay)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(SIPRELAY_PACKAGE_CONTACT "siprelay maintainers <siprelay-maintainers@example.org>"
    CACHE STRING "The package's Maintainer: who answers for this build")
set(CPACK_PACKAGE_CONTACT "${SIPRELAY_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SIP relay and registrar for a local network")
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
  "siprelay runs as one process on one UDP port between the desk phones and
soft phones of a LAN and an upstream SIP server. It answers REGISTER and
SUBSCRIBE itself, keeps the registered users in RegUsers.txt and forwards
every other SIP message, unchanged or as a SIP hop of its own. It runs as
the systemd service siprelay.service, writes metrics for Prometheus, and
siprelay-pcap turns its traffic log into a pcap file.")
# The programs go into the package without their debug information.
set(CPACK_STRIP_FILES ON)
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
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "logrotate")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sngrep, tshark, prometheus-node-exporter")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
