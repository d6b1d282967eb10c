# Installation of the manual page beside the program, and the Debian package
# that CPack makes from the installed files (`cpack -G DEB` in the build
# directory).
install(FILES ${PROJECT_SOURCE_DIR}/docs/tavelo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME tavelo)
set(CPACK_PACKAGE_VENDOR "TAVELO project")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time message monitor for a packet-radio BBS")
set(CPACK_PACKAGE_CONTACT "TAVELO maintainers <tavelo@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "TAVELO runs beside a packet-radio bulletin board system, in its working\n\
directory, and reports every new message of the BBS's message base mail.mb\n\
on the console and on a printer or in a log file. From the keyboard the\n\
operator forces a cycle, raises the BBS's hold counter, releases held\n\
messages, and views or clears the log. A one-shot mode runs from cron.")
# The library dependencies come from the binary when dpkg-shlibdeps is at
# hand; otherwise the C library of Debian 12 and later is named (the C++
# runtime is linked into the program).
find_program(TAVELO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TAVELO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
endif()

include(CPack)
