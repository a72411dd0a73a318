# SPDX-License-Identifier: MIT
# Run by CTest (see CMakeLists.txt beside this file) as cmake -P with
# BUILD_DIR, CONFIG, WORK_DIR, CONSUMER_SOURCE, FIXTURE, GENERATOR,
# MAKE_PROGRAM, CXX_COMPILER, LINK_FLAGS and VERSION (the project's) set.
cmake_minimum_required(VERSION 3.25)

set(prefix "${WORK_DIR}/prefix")
set(consumer_build "${WORK_DIR}/consumer-build")
set(archive "${WORK_DIR}/fixture.zev")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

include("${CMAKE_CURRENT_LIST_DIR}/run_command.cmake")

# 1. Install into a fresh prefix.
set(config_args "")
if(CONFIG)
  set(config_args --config "${CONFIG}")
endif()
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" ${config_args})

include(GNUInstallDirs)
foreach(installed
    "${CMAKE_INSTALL_BINDIR}/brindlecot-tools"
    "${CMAKE_INSTALL_MANDIR}/man1/brindlecot-tools.1"
    "${CMAKE_INSTALL_DATADIR}/bash-completion/completions/brindlecot-tools"
    "${CMAKE_INSTALL_BINDIR}/brindlecot-zev"
    "${CMAKE_INSTALL_MANDIR}/man1/brindlecot-zev.1"
    "${CMAKE_INSTALL_DATADIR}/bash-completion/completions/brindlecot-zev"
    "${CMAKE_INSTALL_INCLUDEDIR}/brindlecot_dat/archive.hpp"
    "${CMAKE_INSTALL_INCLUDEDIR}/brindlecot_dat/file_type/chat_pose_table.hpp"
    "${CMAKE_INSTALL_INCLUDEDIR}/brindlecot_content/repository.hpp"
    "${CMAKE_INSTALL_INCLUDEDIR}/brindlecot/version.hpp"
    "${CMAKE_INSTALL_DATADIR}/brindlecot/chat-pose-table.schema.json")
  if(NOT EXISTS "${prefix}/${installed}")
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
file(GLOB_RECURSE configs "${prefix}/*/brindlecotConfig.cmake")
if(NOT configs)
  message(FATAL_ERROR "not installed: brindlecotConfig.cmake")
endif()

# The completion loads in bash and registers itself for the command.
find_program(BASH bash REQUIRED)
set(completion "${prefix}/${CMAKE_INSTALL_DATADIR}/bash-completion/completions/brindlecot-tools")
run("${BASH}" --norc --noprofile -c "source \"$1\" && complete -p brindlecot-tools" bash
    "${completion}")
if(NOT run_output STREQUAL "complete -F _brindlecot_tools brindlecot-tools\n")
  message(FATAL_ERROR "bash registered for brindlecot-tools:\n${run_output}")
endif()
set(completion "${prefix}/${CMAKE_INSTALL_DATADIR}/bash-completion/completions/brindlecot-zev")
run("${BASH}" --norc --noprofile -c "source \"$1\" && complete -p brindlecot-zev" bash
    "${completion}")
if(NOT run_output STREQUAL "complete -F _brindlecot_zev brindlecot-zev\n")
  message(FATAL_ERROR "bash registered for brindlecot-zev:\n${run_output}")
endif()

# 2. Build the consumer against the installed package only: an executable
# and a shared library, with no C++ standard set by the consumer.
set(build_type_args "")
if(CONFIG)
  set(build_type_args "-DCMAKE_BUILD_TYPE=${CONFIG}")
endif()
run("${CMAKE_COMMAND}" -S "${CONSUMER_SOURCE}" -B "${consumer_build}" -G "${GENERATOR}"
    "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
    ${build_type_args})
run("${CMAKE_COMMAND}" --build "${consumer_build}" ${config_args})

# An unknown component fails the find_package with its name.
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${CONSUMER_SOURCE}" -B "${WORK_DIR}/bogus-build"
    -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DBRINDLECOT_COMPONENTS=dat;bogus"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT err MATCHES "brindlecot has no component \"bogus\"; its components are: dat content")
  message(FATAL_ERROR "find_package(brindlecot COMPONENTS dat bogus) gave ${status}:\n${out}\n${err}")
endif()

# 3. Read one entry and the catalog of an archive the fixture builder wrote.
run("${FIXTURE}" "${archive}")
file(GLOB_RECURSE consumer "${consumer_build}/read_entry" "${consumer_build}/read_entry.exe")
if(NOT consumer)
  message(FATAL_ERROR "the consumer's executable read_entry was not built")
endif()
list(GET consumer 0 consumer)
run("${consumer}" "${archive}" eor/portal 0x0E000100 wave)
string(CONCAT expected "brindlecot ${VERSION} (${VERSION})\nentry: 34 bytes\n"
       "text: hello from an installed brindlecot\n2 tokens; wave => Wave => waves.\n")
if(NOT run_output STREQUAL expected)
  message(FATAL_ERROR "read_entry printed:\n${run_output}\nexpected:\n${expected}")
endif()

# 4. The licence texts travel with the install.
set(docdir "${prefix}/${CMAKE_INSTALL_DATADIR}/doc/brindlecot")
if(NOT EXISTS "${docdir}/LICENSE")
  message(FATAL_ERROR "not installed: ${CMAKE_INSTALL_DATADIR}/doc/brindlecot/LICENSE")
endif()
if(ZSTD_LEGACY AND NOT EXISTS "${docdir}/zstd-legacy/NOTICE")
  message(FATAL_ERROR "the legacy zstd decoders are built in, but their notice is not installed")
endif()

# 5. The installed tool runs too.
run("${prefix}/${CMAKE_INSTALL_BINDIR}/brindlecot-tools" "${archive}" --token bow)
if(NOT run_output STREQUAL "token: bow\npose: Bow\nmy_emote: You bow.\nother_emote: bows.\n")
  message(FATAL_ERROR "the installed brindlecot-tools printed:\n${run_output}")
endif()
run("${prefix}/${CMAKE_INSTALL_BINDIR}/brindlecot-zev" which "${archive}" eor/portal:0x0E000100)
if(NOT run_output MATCHES "^serves  regular   ")
  message(FATAL_ERROR "the installed brindlecot-zev printed:\n${run_output}")
endif()
message(STATUS "the installed package builds and runs a consumer outside the tree")
