# Run by CPack on the package's tree, before it is packed: strips the programs
# as Debian's own packages are stripped (the symbols, the compiler's .comment
# and the old .note section; the build id stays).
file(GLOB programs ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*)
foreach(program ${programs})
  file(READ ${program} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND ${CPACK_KELVANE_STRIP} --remove-section=.comment --remove-section=.note
                            ${program} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "strip ${program} failed: ${status}")
    endif()
  endif()
endforeach()
