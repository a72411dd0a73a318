# SPDX-License-Identifier: MIT
# Run by CTest (see CMakeLists.txt beside this file) as cmake -P with
# SOURCE_DIR, WORK_DIR, CONSUMER_SOURCE, GENERATOR, MAKE_PROGRAM, C_COMPILER,
# CXX_COMPILER, ZSTD_LEGACY_DIR and VERSION (the project's) set.
cmake_minimum_required(VERSION 3.25)
include(GNUInstallDirs)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

include("${CMAKE_CURRENT_LIST_DIR}/run_command.cmake")

set(common_args -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    -DCMAKE_BUILD_TYPE=Release "-DBRINDLECOT_ZSTD_LEGACY_DIR=${ZSTD_LEGACY_DIR}")

# 1. The libraries alone need only what the libraries use: CLI11, GTest and
# help2man are made unfindable, and the configure and build still pass.
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/libraries-only" ${common_args}
    -DBRINDLECOT_BUILD_TOOLS=OFF -DBRINDLECOT_BUILD_TESTS=OFF
    -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON -DBRINDLECOT_HELP2MAN=BRINDLECOT_HELP2MAN-NOTFOUND)
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/libraries-only")

# 2. A shared build, installed into a prefix of its own. The tools write
# their JSON and log records themselves: a logging library is made
# unfindable, and the tools still build. (brindlecot-zev reads one JSON
# document, pack's manifest, with nlohmann/json, so that one stays.)
set(prefix "${WORK_DIR}/shared-prefix")
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/shared" ${common_args}
    -DBUILD_SHARED_LIBS=ON -DBRINDLECOT_BUILD_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_spdlog=ON)
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/shared")
run("${CMAKE_COMMAND}" --install "${WORK_DIR}/shared" --prefix "${prefix}")

# The libraries carry their versioned SONAMEs.
find_program(READELF readelf REQUIRED)
foreach(lib brindlecot_dat brindlecot_content)
  set(file "${prefix}/${CMAKE_INSTALL_LIBDIR}/lib${lib}.so.0")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${CMAKE_INSTALL_LIBDIR}/lib${lib}.so.0")
  endif()
  run("${READELF}" -d "${file}")
  if(NOT run_output MATCHES "\\(SONAME\\)[^\n]*\\[lib${lib}\\.so\\.0\\]")
    message(FATAL_ERROR "lib${lib}.so.0 has not the SONAME lib${lib}.so.0:\n${run_output}")
  endif()
endforeach()

# The installed tool starts from the prefix alone and reads the demo.
run("${prefix}/${CMAKE_INSTALL_BINDIR}/brindlecot-tools" "${SOURCE_DIR}/examples/demo" --token wave)
if(NOT run_output STREQUAL "token: wave\npose: Wave\nmy_emote: You wave.\nother_emote: waves.\n")
  message(FATAL_ERROR "the installed shared brindlecot-tools printed:\n${run_output}")
endif()

# 3. A consumer built from pkg-config's flags alone, against the shared install.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} "${prefix}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
run("${PKG_CONFIG}" --cflags --libs brindlecot-content)
string(STRIP "${run_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("${CXX_COMPILER}" "${CONSUMER_SOURCE}/read_entry.cpp" ${flags} -o "${WORK_DIR}/read_entry_pc")
set(ENV{LD_LIBRARY_PATH} "${prefix}/${CMAKE_INSTALL_LIBDIR}")
run("${WORK_DIR}/read_entry_pc" "${SOURCE_DIR}/examples/demo/core.zev" eor/portal 0x0E000007 wave)
string(REPLACE "." "\\." version_pattern "${VERSION}")
if(NOT run_output MATCHES "^brindlecot ${version_pattern} \\(${version_pattern}\\)\nentry: 1424 bytes\n.*wave => Wave => waves\\.\n$")
  message(FATAL_ERROR "the pkg-config consumer printed:\n${run_output}")
endif()
message(STATUS "libraries-only and shared builds, the installed tool and a pkg-config consumer work")
