# Helpers of the install rules. Included before any of them.

# The project's version, set once by project() in CMakeLists.txt, stamped into
# the files that are installed as they are written: the manual pages (their
# heading names the version; installed compressed, as Debian wants them) and
# the shell scripts (a --version answer).
#
# kelvane_stamp(SOURCE KIND OUTVAR) builds the stamped copy of SOURCE in the
# build directory and sets OUTVAR to its path. KIND is
#   man     a manual page: the source field of its .TH line becomes
#           "Kelvane VERSION", whatever it held; the page is then gzipped
#   script  a script: every @KELVANE_VERSION@ becomes VERSION; the copy keeps
#           the execute bits
#
# The target `stamped` builds them all.
find_program(KELVANE_GZIP gzip REQUIRED)
set(KELVANE_STAMP_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KelvaneStampFile.cmake)
add_custom_target(stamped ALL)

function(kelvane_stamp source kind outvar)
  get_filename_component(name ${source} NAME)
  if(kind STREQUAL "man")
    set(output ${CMAKE_BINARY_DIR}/man/${name}.gz)
  else()
    set(output ${CMAKE_BINARY_DIR}/stamped/${name})
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DOUTPUT=${output} -DKIND=${kind}
            -DVERSION=${PROJECT_VERSION} -DGZIP=${KELVANE_GZIP} -P ${KELVANE_STAMP_SCRIPT}
    DEPENDS ${source} ${KELVANE_STAMP_SCRIPT}
    COMMENT "Stamping ${name} with version ${PROJECT_VERSION}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "stamp_${kind}_${name}" target)
  add_custom_target(${target} DEPENDS ${output})
  add_dependencies(stamped ${target})
  set(${outvar} ${output} PARENT_SCOPE)
endfunction()

# Conffiles: the files under /etc that a sysop edits. dpkg keeps them on
# upgrade and on remove, and deletes them on purge.
#
# kelvane_install_conffile(SOURCE SUBDIR) installs SOURCE into SUBDIR (empty:
# none) of the system configuration directory and records it for the
# package's conffiles list (cmake/KelvanePackage.cmake). The prefix /usr, the
# package's, has its configuration in /etc, an absolute path; any other prefix
# keeps it in PREFIX/etc, relative, so that `make install PREFIX=...` puts it
# beside the rest.
set_property(GLOBAL PROPERTY KELVANE_CONFFILES "")
function(kelvane_install_conffile source subdir)
  get_filename_component(name ${source} NAME)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(dir ${CMAKE_INSTALL_FULL_SYSCONFDIR})
  else()
    set(dir ${CMAKE_INSTALL_SYSCONFDIR})
  endif()
  set(full ${CMAKE_INSTALL_FULL_SYSCONFDIR})
  if(subdir)
    set(dir ${dir}/${subdir})
    set(full ${full}/${subdir})
  endif()
  install(FILES ${source} DESTINATION ${dir})
  set_property(GLOBAL APPEND PROPERTY KELVANE_CONFFILES ${full}/${name})
endfunction()
