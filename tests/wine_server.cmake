# SPDX-License-Identifier: MIT
# Run by CTest as cmake -P, before and after the tests of a Windows build run
# under Wine, with ACTION (start or stop), WINESERVER, WINE64 and PREFIX set.
#
# start: a server for the build's prefix that stays up for the whole run, so
# that no test pays for starting one. Wine's own services start with the
# first program run and outlive it, keeping the output it was given; that
# first program is run here, with its output going nowhere, so that no test's
# output stays open after the test has ended (CTest would wait for it).
# stop: the server and its services end.
cmake_minimum_required(VERSION 3.25)
set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEDEBUG} "-all")
if(ACTION STREQUAL "start")
  execute_process(COMMAND "${WINESERVER}" -p RESULT_VARIABLE status
                  OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "wineserver -p failed (${status})")
  endif()
  execute_process(COMMAND "${WINE64}" wineboot RESULT_VARIABLE status
                  OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "wineboot failed (${status})")
  endif()
elseif(ACTION STREQUAL "stop")
  # Waits until the server has ended; it may have ended already.
  execute_process(COMMAND "${WINESERVER}" -k OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  execute_process(COMMAND "${WINESERVER}" -w OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
else()
  message(FATAL_ERROR "ACTION is start or stop, not '${ACTION}'")
endif()
