# The Debian package, built by CPack's DEB generator from the install rules of
# CMakeLists.txt, the same that `make install` runs. `make package` configures
# a build of its own with the prefix /usr and runs `cpack -G DEB` there; the
# package is <build>/kelvane_VERSION_ARCH.deb.
#
# Its version is the project's (project() in CMakeLists.txt); packaging/
# holds what only the package carries: the copyright file, the changelog
# (whose newest entry must name that version) and the lintian overrides.

set(KELVANE_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)
set(KELVANE_PACKAGE_MAINTAINER "Kelvane developers <maintainers@users.noreply.c-seed-9c8b56ee.example>"
    CACHE STRING "Maintainer field of the Debian package")

# The newest changelog entry is the version being packaged: a new version
# without its entry stops here rather than shipping the old entry's notes.
file(STRINGS ${KELVANE_PACKAGING}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^kelvane \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with \"${changelog_head}\": write an entry for "
                      "kelvane (${PROJECT_VERSION}) on top")
endif()

# Debian's documents: the changelog and the copyright file. The changelog of
# a package that is its own upstream is changelog.gz; gzip -9n as for the
# manual pages.
set(KELVANE_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${KELVANE_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh -c "${KELVANE_GZIP} -9nc \"$1\" >\"$2.partial\" && mv \"$2.partial\" \"$2\"" sh
          ${KELVANE_PACKAGING}/changelog ${KELVANE_CHANGELOG}
  DEPENDS ${KELVANE_PACKAGING}/changelog
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${KELVANE_CHANGELOG})
install(FILES ${KELVANE_CHANGELOG} ${KELVANE_PACKAGING}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${KELVANE_PACKAGING}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME kelvane)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelvane developers")
set(CPACK_PACKAGE_CONTACT ${KELVANE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KELVANE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "modifications database server for a packet-radio BBS")
set(CPACK_PACKAGE_DESCRIPTION
    "Kelvane answers the MOD requests of the users of a packet-radio bulletin-board
system. The BBS starts it once per request in its spool directory, and it
writes the reply file from a directory of text files about modifications of
radio equipment: help, long texts part by part, a search of index files, or a
directory listing by DOS pattern. It keeps DOS names and CR LF line ends.

The package holds kelvane, kelvane-check (a check of a database directory
moved from a DOS machine), kelvane-db (adds, replaces, renames and removes
texts of the database safely while users read), kelvane-report (what the
users asked for and did not get, from the request logs), bbs-session (plays
the BBS for one user, to try requests out), the adapter that lets the FBB
mailbox start kelvane, their manual pages, an example database and a
rotation example for the logs.")

# The programs are linked statically (KELVANE_STATIC), so dpkg-shlibdeps
# finds no shared library to depend on; were they linked dynamically, it
# would name the libraries here itself. bbs-session needs only sh, awk, sed,
# tr and mktemp, which every Debian system has (awk is de facto essential, and
# lintian counts a dependency on it as an error). The adapter serves the FBB
# mailbox, which a sysop may run or not: a suggestion.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "fbb")

# Install into the package's tree under DESTDIR, so that the conffiles'
# absolute /etc paths land there, and not on the building machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_KELVANE_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/KelvaneStrip.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The conffiles list, from the conffiles installed by kelvane_install_conffile
# (cmake/KelvaneInstall.cmake); this file is included after every install rule.
get_property(KELVANE_CONFFILES GLOBAL PROPERTY KELVANE_CONFFILES)
set(KELVANE_CONFFILES_LIST ${CMAKE_BINARY_DIR}/packaging/conffiles)
if(KELVANE_CONFFILES)
  list(JOIN KELVANE_CONFFILES "\n" text)
  file(WRITE ${KELVANE_CONFFILES_LIST} "${text}\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${KELVANE_CONFFILES_LIST})
else()
  file(REMOVE ${KELVANE_CONFFILES_LIST})
endif()
# The removal takes the adapter out of the BBS where kelvane-fbb --hook-fbb
# put it (packaging/prerm).
list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${KELVANE_PACKAGING}/prerm)

# The maintainer scripts: postinst makes the user kelvane and its spool
# directory /var/lib/kelvane with the example database; postrm takes away on
# purge what postinst made, knowing the example files by the checksums written
# into it here (the files themselves are gone by then).
file(GLOB_RECURSE example_files RELATIVE ${CMAKE_SOURCE_DIR}/examples CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/examples/*)
list(REMOVE_ITEM example_files .gitattributes)
list(SORT example_files)
set(KELVANE_EXAMPLE_SUMS "")
foreach(name ${example_files})
  file(MD5 ${CMAKE_SOURCE_DIR}/examples/${name} sum)
  string(APPEND KELVANE_EXAMPLE_SUMS "${sum} ${name}\n")
endforeach()
string(STRIP "${KELVANE_EXAMPLE_SUMS}" KELVANE_EXAMPLE_SUMS)
configure_file(${KELVANE_PACKAGING}/postrm.in ${CMAKE_BINARY_DIR}/packaging/postrm @ONLY)
configure_file(${KELVANE_PACKAGING}/postinst ${CMAKE_BINARY_DIR}/packaging/postinst COPYONLY)
list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/postinst
     ${CMAKE_BINARY_DIR}/packaging/postrm)
# useradd and userdel, which the scripts call.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")

include(CPack)
