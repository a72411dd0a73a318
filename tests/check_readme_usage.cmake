# SPDX-License-Identifier: MIT
# cmake -DTOOL=... -DREADME=... [-DEMULATOR=...] -P check_readme_usage.cmake
# Fails when the fenced block under README.md's "## Usage" heading is not
# byte for byte what the tool's --help prints (run under EMULATOR, when
# given, in a cross build).
execute_process(COMMAND ${EMULATOR} "${TOOL}" --help
  RESULT_VARIABLE status OUTPUT_VARIABLE help ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "${TOOL} --help failed (${status}):\n${err}")
endif()

file(READ "${README}" readme)
set(opening "\n## Usage\n\n```\n")
string(FIND "${readme}" "${opening}" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md has no \"## Usage\" heading followed by a fenced block")
endif()
string(LENGTH "${opening}" opening_length)
math(EXPR start "${start} + ${opening_length}")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "\n```\n" end)
if(end EQUAL -1)
  message(FATAL_ERROR "README.md's usage block is not closed")
endif()
math(EXPR end "${end} + 1")
string(SUBSTRING "${rest}" 0 ${end} block)

if(NOT block STREQUAL help)
  message(FATAL_ERROR "README.md's usage block differs from brindlecot-tools --help.\n"
                      "README.md:\n${block}\n--help:\n${help}")
endif()
