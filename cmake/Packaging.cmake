# What an install puts beside the programs: the manual pages, the documents,
# the examples and the systemd units. The Debian package is built from these
# same rules (debian/rules: dh with CMake and Ninja, the files installed into
# debian/tmp and sorted into tavelo and tavelo-tools), so `cmake --install`
# and the package lay out the same files.
include(${CMAKE_CURRENT_LIST_DIR}/DebianDocs.cmake)

# The version lives in CMakeLists.txt (project()); CHANGELOG.md's newest
# release and debian/changelog's newest entry must name it, so configuring
# stops when one of the three was not bumped. (That debian/changelog holds
# CHANGELOG.md's entries word for word is checked by the tests.)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/debian/changelog)
tavelo_newest_release(${PROJECT_SOURCE_DIR}/CHANGELOG.md tavelo_release tavelo_release_date)
if(NOT tavelo_release STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR
    "CHANGELOG.md: the newest release is ${tavelo_release}, the project's version is "
    "${PROJECT_VERSION}: give the release its section, or the project its version")
endif()
tavelo_debian_version(${PROJECT_SOURCE_DIR}/debian/changelog tavelo_debian_release)
if(NOT tavelo_debian_release STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR
    "debian/changelog: the newest entry is ${tavelo_debian_release}, the project's version is "
    "${PROJECT_VERSION}. ${_tavelo_update_command}")
endif()

# TAVELO_RELEASE_DATE: the date of the release (YYYY-MM-DD), shown on the
# manual pages' title line with the version.
set(TAVELO_RELEASE_DATE ${tavelo_release_date})

# The manual pages, with the version and the release's month on their title
# line, and the changelog, installed compressed as Debian's rules ask (man
# finds tavelo.1.gz as it finds tavelo.1); README.md and linux.md as well,
# as Debian compresses every document of more than 4 kB.
set(tavelo_docs ${PROJECT_BINARY_DIR}/doc)
set(tavelo_gzipped)
foreach(page tavelo tavelo-make-board tavelo-bbs-sim)
  set(in ${PROJECT_SOURCE_DIR}/docs/${page}.1)
  add_custom_command(OUTPUT ${tavelo_docs}/${page}.1
    COMMAND ${CMAKE_COMMAND} -DTAVELO_DOC=manpage -DIN=${in} -DVERSION=${PROJECT_VERSION}
      -DDATE=${TAVELO_RELEASE_DATE} -DOUT=${tavelo_docs}/${page}.1
      -P ${CMAKE_CURRENT_LIST_DIR}/DebianDocs.cmake
    DEPENDS ${in} ${CMAKE_CURRENT_LIST_DIR}/DebianDocs.cmake
    COMMENT "Manual page ${page}.1" VERBATIM)
endforeach()
foreach(pair "${tavelo_docs}/tavelo.1|tavelo.1.gz"
    "${tavelo_docs}/tavelo-make-board.1|tavelo-make-board.1.gz"
    "${tavelo_docs}/tavelo-bbs-sim.1|tavelo-bbs-sim.1.gz"
    "${PROJECT_SOURCE_DIR}/debian/changelog|changelog.gz"
    "${PROJECT_SOURCE_DIR}/README.md|README.md.gz"
    "${PROJECT_SOURCE_DIR}/docs/linux.md|linux.md.gz")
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
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${tavelo_docs}/changelog.gz
  ${tavelo_docs}/README.md.gz ${tavelo_docs}/linux.md.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# docs/examples/: every *.service, *.timer and *.socket is a systemd unit, installed
# (not enabled) where systemd looks for the units of packages; NAME.sysusers
# is the sysusers.d file NAME.conf of the users the package makes
# (TAVELO_SYSUSERSDIR); every other file is an example for the documents. @TAVELO_BINDIR@ in them becomes the
# directory the program is installed in, as the install's prefix gives it
# (also one given to `cmake --install --prefix`), so that a unit or crontab
# line of an install below /usr/local runs that install's program. The units'
# directory is TAVELO_SYSTEMD_UNITDIR (CMakeLists.txt).
file(GLOB tavelo_examples LIST_DIRECTORIES false CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/docs/examples/*)
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  set(tavelo_bindir_at_install "${CMAKE_INSTALL_BINDIR}")
else()
  set(tavelo_bindir_at_install "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
endif()
foreach(example IN LISTS tavelo_examples)
  get_filename_component(name ${example} NAME)
  if(name MATCHES "\\.(service|timer|socket)$")
    set(dir ${TAVELO_SYSTEMD_UNITDIR})
  elseif(name MATCHES "^(.*)\\.sysusers$")
    set(dir ${TAVELO_SYSUSERSDIR})
    set(name ${CMAKE_MATCH_1}.conf)
  else()
    set(dir ${CMAKE_INSTALL_DOCDIR}/examples)
  endif()
  install(CODE "
    set(dest \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/${name}\")
    message(STATUS \"Installing: \${dest}\")
    file(READ \"${example}\" text)
    string(REPLACE \"@TAVELO_BINDIR@\" \"${tavelo_bindir_at_install}\" text \"\${text}\")
    file(WRITE \"\${dest}\" \"\${text}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${dest}\")")
endforeach()

# The tools' manual pages and the demo board, for the package tavelo-tools.
install(FILES ${tavelo_docs}/tavelo-make-board.1.gz ${tavelo_docs}/tavelo-bbs-sim.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/tools/demo-board.txt
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tavelo-tools)
