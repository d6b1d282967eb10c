# Run by CPack on the staged files before it packs them: removes the .comment
# section (the compilers' version notes) from the programs, as Debian's own
# packaging does when it strips them.
file(GLOB tavelo_programs LIST_DIRECTORIES false
  "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*")
foreach(program IN LISTS tavelo_programs)
  execute_process(COMMAND "${CPACK_TAVELO_OBJCOPY}" --remove-section=.comment "${program}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objcopy --remove-section=.comment ${program}: ${rc}")
  endif()
endforeach()
