# Writes README.txt of the Windows zip: the section "On Windows" of README.md, under a title,
# with CR LF line ends. Run as: cmake -DREADME=... -DOUT=... -DVERSION=... -P windows_readme.cmake
file(READ ${README} text)
string(FIND "${text}" "\n## On Windows\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md has no section \"On Windows\"")
endif()
math(EXPR start "${start} + 1")
string(SUBSTRING "${text}" ${start} -1 section)
# The section ends where the next one of its level begins.
string(FIND "${section}" "\n## " end)
if(NOT end EQUAL -1)
  string(SUBSTRING "${section}" 0 ${end} section)
endif()
string(REGEX REPLACE "\n+$" "\n" section "${section}")
set(section "siprelay ${VERSION} for Windows\n\n${section}")
string(REPLACE "\n" "\r\n" section "${section}")
file(WRITE ${OUT} "${section}")
