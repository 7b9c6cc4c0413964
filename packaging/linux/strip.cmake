# Run by CPack on the staged files before they are packed, with the target's strip.
file(GLOB_RECURSE programs ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*)
foreach(program ${programs})
    execute_process(COMMAND ${CPACK_TARN_STRIP} --remove-section=.comment --remove-section=.note
                            --strip-unneeded ${program} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
if(NOT programs)
    message(FATAL_ERROR "no program staged under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
