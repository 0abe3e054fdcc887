# squeeze_links.cmake - squeeze.exe under Wine meets a symbolic link to a directory outside its
# target, made on the host (Wine shows it as a reparse point; a Windows program cannot make one
# there). The member below the link is refused and the rest expanded; nothing lands outside.
#
#   cmake -DEMULATOR=wine -DSQUEEZE=squeeze.exe -DWORK=dir -P squeeze_links.cmake
file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/src/dir/member.txt" "evil")
file(WRITE "${WORK}/src/fine.txt" "fine")
file(MAKE_DIRECTORY "${WORK}/out" "${WORK}/outside")
file(CREATE_LINK "${WORK}/outside" "${WORK}/out/dir" SYMBOLIC)

execute_process(COMMAND ${EMULATOR} "${SQUEEZE}" a l.sqz -C src dir/member.txt fine.txt
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE made OUTPUT_QUIET)
if(NOT made EQUAL 0)
    message(FATAL_ERROR "squeeze a failed: ${made}")
endif()
execute_process(COMMAND ${EMULATOR} "${SQUEEZE}" x l.sqz -d out
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE expanded ERROR_VARIABLE errors
                OUTPUT_QUIET)
if(NOT expanded EQUAL 1 OR NOT errors MATCHES "refusing member dir.member.txt: out.dir is a symbolic link")
    message(FATAL_ERROR "squeeze x ended with ${expanded}: ${errors}")
endif()
if(EXISTS "${WORK}/outside/member.txt")
    message(FATAL_ERROR "the member was written through the link")
endif()
file(READ "${WORK}/out/fine.txt" fine)
if(NOT fine STREQUAL "fine")
    message(FATAL_ERROR "fine.txt holds '${fine}'")
endif()
file(REMOVE_RECURSE "${WORK}")
