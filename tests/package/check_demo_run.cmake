# SPDX-License-Identifier: MIT
# check_demo_run(TOOLS ZEV [EMULATOR...]): runs a packaged brindlecot-tools and
# brindlecot-zev on examples/demo, as the README shows, from the source tree,
# and fails unless each prints exactly what the README and the end-to-end
# tests say, with nothing on standard error.
function(check_demo_run tools zev)
  file(READ "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/demo_listing.txt" listing)
  foreach(case IN ITEMS "tools" "zev")
    if(case STREQUAL "tools")
      set(command "${tools}" examples/demo)
      set(expected "${listing}")
    else()
      set(command "${zev}" check examples/demo)
      set(expected "archives: 3, entries checked: 5, failures: 0, archives skipped: 0 (all OK)\n")
    endif()
    execute_process(COMMAND ${ARGN} ${command} WORKING_DIRECTORY "${SOURCE_DIR}"
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0 OR NOT out STREQUAL expected OR NOT err STREQUAL "")
      list(JOIN command " " command)
      message(FATAL_ERROR "${command} gave status ${status}, standard output:\n${out}\n"
                          "standard error:\n${err}\nexpected standard output:\n${expected}")
    endif()
  endforeach()
endfunction()
