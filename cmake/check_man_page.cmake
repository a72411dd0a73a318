# SPDX-License-Identifier: MIT
# cmake -DGENERATED=... -DCOMMITTED=... -P check_man_page.cmake
# Fails when the committed man page differs from the one generated from the
# tool, other than in the date help2man writes into the .TH line and in the
# zstd line of the version text, which says what this machine's build decodes.
foreach(var GENERATED COMMITTED)
  if(NOT EXISTS "${${var}}")
    message(FATAL_ERROR "missing ${var} man page: ${${var}}")
  endif()
  file(READ "${${var}}" text)
  string(REGEX REPLACE "(\n\\.TH [^\n\"]*\"[^\"]*\" )\"[^\"]*\"" "\\1\"DATE\"" text "${text}")
  string(REGEX REPLACE "\nzstd [^\n]*" "\nzstd ..." text "${text}")
  set(${var}_TEXT "${text}")
endforeach()
if(NOT GENERATED_TEXT STREQUAL COMMITTED_TEXT)
  message(FATAL_ERROR "${COMMITTED} is out of date with the tool's --help; "
                      "copy ${GENERATED} over it")
endif()
