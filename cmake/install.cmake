# What `cmake --install` and CPack make of a build: on Linux the Debian package with its systemd
# service, on Windows a zip to unpack into a folder of its own.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_zip.cmake)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/debian_package.cmake)
endif()
