# The Windows release: siprelay-<version>-win64.zip with one top folder holding the two programs
# (stripped), a sample SipCfg.ini for Windows and README.txt, the Windows part of README.md. The
# texts get Windows line ends (CR LF), so that Notepad shows them as they are.
install(TARGETS siprelay siprelay-pcap RUNTIME DESTINATION .)

configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/SipCfg.ini
               ${CMAKE_BINARY_DIR}/zip/SipCfg.ini NEWLINE_STYLE CRLF)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/zip/README.txt
  COMMAND ${CMAKE_COMMAND} -DREADME=${PROJECT_SOURCE_DIR}/README.md
          -DOUT=${CMAKE_BINARY_DIR}/zip/README.txt -DVERSION=${PROJECT_VERSION}
          -P ${PROJECT_SOURCE_DIR}/cmake/windows_readme.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/windows_readme.cmake)
add_custom_target(siprelay_windows_readme ALL DEPENDS ${CMAKE_BINARY_DIR}/zip/README.txt)
install(FILES ${CMAKE_BINARY_DIR}/zip/SipCfg.ini ${CMAKE_BINARY_DIR}/zip/README.txt DESTINATION .)

set(CPACK_PACKAGE_NAME siprelay)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME siprelay-${PROJECT_VERSION}-win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
