# Installation of the manual page and the documents beside the program, and
# the Debian package that CPack makes from the installed files (`cpack -G DEB`
# in the build directory).
include(${CMAKE_CURRENT_LIST_DIR}/DebianDocs.cmake)

# The package's maintainer. Debian's rules want a name and a mail address
# ("Name <address>"); a name alone is completed with an address in the
# reserved domain .invalid, which says plainly that there is none to write to.
set(TAVELO_MAINTAINER "TAVELO developers" CACHE STRING
  "Maintainer of the Debian package: \"Name <address>\", or a name alone")
if(TAVELO_MAINTAINER MATCHES "<")
  set(tavelo_maintainer_field "${TAVELO_MAINTAINER}")
else()
  set(tavelo_maintainer_field "${TAVELO_MAINTAINER} <no-address@tavelo.invalid>")
endif()

# The changelog and the copyright file, made at configure time from
# CHANGELOG.md and LICENSE (a changed file configures again); configuring
# stops when CHANGELOG.md's newest release is not the project's version.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE)
set(tavelo_docs ${PROJECT_BINARY_DIR}/doc)
tavelo_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_VERSION}
  "${tavelo_maintainer_field}" ${tavelo_docs}/changelog)
tavelo_debian_copyright(${PROJECT_SOURCE_DIR}/LICENSE ${tavelo_docs}/copyright)

# The manual page and the changelog are installed compressed, as Debian's
# rules ask; man finds tavelo.1.gz as it finds tavelo.1.
set(tavelo_gzipped)
foreach(pair "${PROJECT_SOURCE_DIR}/docs/tavelo.1|tavelo.1.gz"
    "${tavelo_docs}/changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 in)
  list(GET pair 1 name)
  add_custom_command(OUTPUT ${tavelo_docs}/${name}
    COMMAND ${CMAKE_COMMAND} -DTAVELO_DOC=gzip -DIN=${in} -DOUT=${tavelo_docs}/${name}
      -P ${CMAKE_CURRENT_LIST_DIR}/DebianDocs.cmake
    DEPENDS ${in} ${CMAKE_CURRENT_LIST_DIR}/DebianDocs.cmake
    COMMENT "Compressing ${name}" VERBATIM)
  list(APPEND tavelo_gzipped ${tavelo_docs}/${name})
endforeach()
add_custom_target(tavelo_docs ALL DEPENDS ${tavelo_gzipped})

install(FILES ${tavelo_docs}/tavelo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${tavelo_docs}/copyright ${tavelo_docs}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/tavelo-oneshot.service
  ${PROJECT_SOURCE_DIR}/docs/examples/tavelo-oneshot.timer
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_PACKAGE_NAME tavelo)
set(CPACK_PACKAGE_VENDOR "TAVELO developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time message monitor for a packet-radio BBS")
set(CPACK_PACKAGE_CONTACT "${tavelo_maintainer_field}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${tavelo_maintainer_field}")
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

# The stripped program still carries the compilers' notes (.comment); the
# package drops them as Debian's own packaging does.
set(CPACK_TAVELO_OBJCOPY "${CMAKE_OBJCOPY}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageStrip.cmake)

include(CPack)
