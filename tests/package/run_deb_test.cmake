# SPDX-License-Identifier: MIT
# Run by CTest (see CMakeLists.txt beside this file) as cmake -P with
# SOURCE_DIR, WORK_DIR, GENERATOR, MAKE_PROGRAM, C_COMPILER, CXX_COMPILER,
# ZSTD_LEGACY_DIR, CPACK, VERSION (the project's) and LINTIAN (empty when it
# is not installed) set.
cmake_minimum_required(VERSION 3.25)
include("${SOURCE_DIR}/tests/install/run_command.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/check_demo_run.cmake")

# The build tree is kept between runs, so that only what changed is built again.
set(build "${WORK_DIR}/build")
set(out "${WORK_DIR}/out")
set(root "${WORK_DIR}/root")
file(REMOVE_RECURSE "${out}" "${root}")

# 1. A build for /usr, of the libraries and the tools alone, and its package.
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
    "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBRINDLECOT_BUILD_TESTS=OFF
    "-DBRINDLECOT_ZSTD_LEGACY_DIR=${ZSTD_LEGACY_DIR}")
run("${CMAKE_COMMAND}" --build "${build}")
execute_process(COMMAND "${CPACK}" -G DEB -B "${out}" WORKING_DIRECTORY "${build}"
  RESULT_VARIABLE status OUTPUT_VARIABLE cpack_out ERROR_VARIABLE cpack_err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack -G DEB failed (${status}):\n${cpack_out}\n${cpack_err}")
endif()
file(GLOB debs LIST_DIRECTORIES false RELATIVE "${out}" "${out}/*.deb")
if(NOT debs STREQUAL "brindlecot_${VERSION}-1_amd64.deb")
  message(FATAL_ERROR "cpack made [${debs}], not brindlecot_${VERSION}-1_amd64.deb")
endif()
set(deb "${out}/${debs}")

# 2. Its control fields; the libraries it needs are those the tools link.
run(dpkg-deb --field "${deb}" Package Version Architecture Section Suggests)
string(CONCAT expected "Package: brindlecot\nVersion: ${VERSION}-1\nArchitecture: amd64\n"
       "Section: utils\nSuggests: libexpected-dev, libfmt-dev, libzstd-dev, pkg-config\n")
if(NOT run_output STREQUAL expected)
  message(FATAL_ERROR "control fields:\n${run_output}\nexpected:\n${expected}")
endif()
run(dpkg-deb --field "${deb}" Depends)
string(REGEX REPLACE " \\([^)]*\\)" "" depends "${run_output}")
if(NOT depends STREQUAL "libc6, libfmt9, libgcc-s1, libstdc++6, libzstd1\n")
  message(FATAL_ERROR "Depends: ${run_output}")
endif()

# 3. Every file where Debian puts it: the tools, their pages and completions,
# the headers of the source tree and the generated ones, the libraries with
# their CMake and pkg-config files in the multiarch folder, and the document's
# schema.
run(dpkg-deb --contents "${deb}")
string(REGEX MATCHALL "\\./usr/[^\n]*[^/\n]\n" files "${run_output}")
list(TRANSFORM files REPLACE "^\\./(.*)\n$" "\\1")
list(SORT files)
set(lib usr/lib/x86_64-linux-gnu)
set(expected
  usr/bin/brindlecot-tools usr/bin/brindlecot-zev
  ${lib}/cmake/brindlecot/brindlecotConfig.cmake
  ${lib}/cmake/brindlecot/brindlecotConfigVersion.cmake
  ${lib}/cmake/brindlecot/brindlecotTargets-release.cmake
  ${lib}/cmake/brindlecot/brindlecotTargets.cmake
  ${lib}/libbrindlecot_content.a ${lib}/libbrindlecot_dat.a
  ${lib}/pkgconfig/brindlecot-content.pc ${lib}/pkgconfig/brindlecot-dat.pc
  usr/share/bash-completion/completions/brindlecot-tools
  usr/share/bash-completion/completions/brindlecot-zev
  usr/share/brindlecot/chat-pose-table.schema.json
  usr/share/doc/brindlecot/changelog.Debian.gz usr/share/doc/brindlecot/copyright
  usr/share/lintian/overrides/brindlecot
  usr/share/man/man1/brindlecot-tools.1.gz usr/share/man/man1/brindlecot-zev.1.gz
  usr/include/brindlecot/version.hpp
  usr/include/brindlecot_content/export.hpp usr/include/brindlecot_dat/export.hpp)
foreach(crate dat content)
  file(GLOB_RECURSE headers RELATIVE "${SOURCE_DIR}/crates/brindlecot-${crate}/include"
       "${SOURCE_DIR}/crates/brindlecot-${crate}/include/*.hpp")
  list(TRANSFORM headers PREPEND usr/include/)
  list(APPEND expected ${headers})
endforeach()
# The Debian package is built for POSIX: its one system header folder.
file(GLOB_RECURSE headers RELATIVE "${SOURCE_DIR}/crates/brindlecot-dat/include-posix"
     "${SOURCE_DIR}/crates/brindlecot-dat/include-posix/*.hpp")
list(TRANSFORM headers PREPEND usr/include/)
list(APPEND expected ${headers})
list(SORT expected)
if(NOT files STREQUAL expected)
  list(JOIN files "\n" files)
  list(JOIN expected "\n" expected)
  message(FATAL_ERROR "the package holds:\n${files}\nexpected:\n${expected}")
endif()

# 4. The tools run from the unpacked package.
run(dpkg-deb -x "${deb}" "${root}")
check_demo_run("${root}/usr/bin/brindlecot-tools" "${root}/usr/bin/brindlecot-zev")

# 5. Debian's checks find nothing to say, warnings and errors alike.
if(LINTIAN)
  execute_process(COMMAND "${LINTIAN}" --tag-display-limit 0 "${deb}"
    RESULT_VARIABLE status OUTPUT_VARIABLE lintian_out ERROR_VARIABLE lintian_err)
  # Its one remark about who runs it is no finding about the package.
  string(REPLACE "running with root privileges is not recommended!\n" "" lintian_err
         "${lintian_err}")
  if(NOT status EQUAL 0 OR NOT lintian_out STREQUAL "" OR NOT lintian_err STREQUAL "")
    message(FATAL_ERROR "lintian (${status}):\n${lintian_out}${lintian_err}")
  endif()
else()
  message(STATUS "lintian is not installed: the package's lintian check is left out")
endif()
