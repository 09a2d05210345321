# A test program run with a temporary folder of its own ($TMPDIR): it must
# pass and leave that folder empty.
#   cmake -DPROGRAM=FILE -DARGUMENTS="A;B" -DFOLDER=DIR -P leaves_nothing.cmake
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${FOLDER} ${PROGRAM} ${ARGUMENTS}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${result}):\n${output}")
endif()
file(GLOB left RELATIVE ${FOLDER} ${FOLDER}/*)
if(left)
  message(FATAL_ERROR "${PROGRAM} left in its temporary folder ${FOLDER}: ${left}")
endif()
file(REMOVE_RECURSE ${FOLDER})
message(STATUS "${PROGRAM} left nothing in its temporary folder")
