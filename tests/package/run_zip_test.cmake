# SPDX-License-Identifier: MIT
# Run by CTest (see CMakeLists.txt beside this file) as cmake -P with
# SOURCE_DIR, BUILD_DIR, WORK_DIR, CPACK, OBJDUMP, EMULATOR and VERSION (the
# project's) set.
cmake_minimum_required(VERSION 3.25)
include("${SOURCE_DIR}/tests/install/run_command.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/check_demo_run.cmake")

set(out "${WORK_DIR}/out")
set(root "${WORK_DIR}/root")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${root}")

# 1. The zip of this build.
execute_process(COMMAND "${CPACK}" -G ZIP -B "${out}" WORKING_DIRECTORY "${BUILD_DIR}"
  RESULT_VARIABLE status OUTPUT_VARIABLE cpack_out ERROR_VARIABLE cpack_err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack -G ZIP failed (${status}):\n${cpack_out}\n${cpack_err}")
endif()
set(name "brindlecot-${VERSION}-windows-x86_64")
file(GLOB zips LIST_DIRECTORIES false RELATIVE "${out}" "${out}/*.zip")
if(NOT zips STREQUAL "${name}.zip")
  message(FATAL_ERROR "cpack made [${zips}], not ${name}.zip")
endif()

# 2. One folder: the executables at its top, the README, the document's
# schema and the licences, and nothing else.
run("${CMAKE_COMMAND}" -E chdir "${root}" "${CMAKE_COMMAND}" -E tar xf "${out}/${name}.zip")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
list(SORT files)
set(expected
  ${name}/LICENSE ${name}/README.md ${name}/brindlecot-tools.exe ${name}/brindlecot-zev.exe
  ${name}/chat-pose-table.schema.json
  ${name}/third-party/CLI11.txt ${name}/third-party/MinGW-w64.txt
  ${name}/third-party/nlohmann-json.txt
  ${name}/zstd/COPYING ${name}/zstd/LICENSE ${name}/zstd/NOTICE)
if(NOT files STREQUAL expected)
  list(JOIN files "\n" files)
  list(JOIN expected "\n" expected)
  message(FATAL_ERROR "the zip holds:\n${files}\nexpected:\n${expected}")
endif()
file(READ "${root}/${name}/README.md" readme)
file(READ "${SOURCE_DIR}/README.md" source_readme)
if(NOT readme STREQUAL source_readme)
  message(FATAL_ERROR "the zip's README.md is not the source tree's")
endif()

# 3. The executables need no DLL that Windows does not ship: everything else
# is linked in.
set(system_dlls advapi32 bcrypt crypt32 kernel32 msvcrt ntdll ole32 shell32 shlwapi ucrtbase user32
    ws2_32)
foreach(exe brindlecot-tools brindlecot-zev)
  run("${OBJDUMP}" -p "${root}/${name}/${exe}.exe")
  string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${run_output}")
  if(NOT dlls)
    message(FATAL_ERROR "${exe}.exe imports no DLL at all, by objdump -p:\n${run_output}")
  endif()
  foreach(dll IN LISTS dlls)
    string(REGEX REPLACE "^DLL Name: (.*)\\.[dD][lL][lL]$" "\\1" dll "${dll}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^api-ms-win-")
      message(FATAL_ERROR "${exe}.exe imports ${dll}.dll, which Windows does not ship")
    endif()
  endforeach()
endforeach()

# 4. The tools run from the unpacked folder.
check_demo_run("${root}/${name}/brindlecot-tools.exe" "${root}/${name}/brindlecot-zev.exe"
               ${EMULATOR})
