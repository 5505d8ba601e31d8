# Run as cmake -DSOURCE= -DOUTPUT= -DKIND=man|script -DVERSION= -DGZIP= -P:
# writes the stamped copy of one file (see KelvaneInstall.cmake). The copy is
# written under a temporary name and renamed into place, so that an
# interrupted build never leaves half a page to be installed.
file(READ ${SOURCE} text)
set(partial ${OUTPUT}.partial)

if(KIND STREQUAL "man")
  # .TH title section date source manual: the source field names the version.
  set(field "(\"[^\"\n]*\"|[^ \n\"]+)")
  string(REGEX MATCH "(^|\n)\\.TH +[^ \n]+ +[^ \n]+ +${field} +${field}" heading "${text}")
  if(NOT heading)
    message(FATAL_ERROR "${SOURCE}: no .TH line with a title, section, date and source")
  endif()
  string(REGEX REPLACE "${field}$" "\"Kelvane ${VERSION}\"" stamped "${heading}")
  string(REPLACE "${heading}" "${stamped}" text "${text}")
  string(REGEX REPLACE "\\.gz$" "" page ${OUTPUT})
  file(WRITE ${page} "${text}")
  # -n keeps the name and time out of the header, so the package builds the
  # same each time; -9 is what Debian asks for.
  execute_process(COMMAND ${GZIP} -9nc ${page} OUTPUT_FILE ${partial} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed: ${status}")
  endif()
  file(RENAME ${partial} ${OUTPUT})
elseif(KIND STREQUAL "script")
  string(FIND "${text}" "@KELVANE_VERSION@" at)
  if(at LESS 0)
    message(FATAL_ERROR "${SOURCE}: no @KELVANE_VERSION@ to stamp")
  endif()
  string(REPLACE "@KELVANE_VERSION@" "${VERSION}" text "${text}")
  file(WRITE ${partial} "${text}")
  file(CHMOD ${partial} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(RENAME ${partial} ${OUTPUT})
else()
  message(FATAL_ERROR "unknown kind ${KIND} for ${SOURCE}")
endif()
