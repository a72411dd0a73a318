# SPDX-License-Identifier: MIT
# Fails when the committed demo archives differ from what make_demo makes of
# their text sources, so the two never drift apart.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${EMULATOR} ${MAKE_DEMO} ${SRC} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_demo failed: ${rc}")
endif()
foreach(name core.zev legacy.zev extras.zev)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SRC}/${name} ${OUT}/${name}
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "examples/demo/${name} is stale: rerun make_demo examples/demo examples/demo")
  endif()
endforeach()
