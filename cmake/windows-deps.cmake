# SPDX-License-Identifier: MIT
# What the Windows cross build links, without a Windows package manager:
#   - the header-only libraries from their Debian packages, each reached
#     through a folder of its own (a link under the build tree), so that no
#     other header of the Linux system can be found by the cross compiler;
#   - {fmt} in its header-only form;
#   - GoogleTest compiled from the source Debian's googletest package ships;
#   - zstd from the Debian source the set-up unpacks (cmake/zstd.cmake).
# Each defines the target find_package would, so the rest of the build reads
# the same on both systems.
set(BRINDLECOT_DEBIAN_INCLUDEDIR "/usr/include" CACHE PATH
    "Where the Debian header-only packages are (fmt, tl, CLI, nlohmann, boost)")
set(BRINDLECOT_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
    "GoogleTest's source, as Debian's googletest package installs it")

set(_headers "${PROJECT_BINARY_DIR}/debian-headers")
file(MAKE_DIRECTORY "${_headers}")
foreach(_dir fmt tl CLI nlohmann boost)
  if(NOT EXISTS "${BRINDLECOT_DEBIAN_INCLUDEDIR}/${_dir}")
    message(FATAL_ERROR "${BRINDLECOT_DEBIAN_INCLUDEDIR}/${_dir} is missing: run "
                        "scripts/install-deps.sh for the header-only packages")
  endif()
  if(NOT EXISTS "${_headers}/${_dir}")
    file(CREATE_LINK "${BRINDLECOT_DEBIAN_INCLUDEDIR}/${_dir}" "${_headers}/${_dir}" SYMBOLIC)
  endif()
endforeach()

function(_brindlecot_headers target)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_headers}")
endfunction()
_brindlecot_headers(tl::expected)
_brindlecot_headers(Boost::headers)
_brindlecot_headers(CLI11::CLI11)
_brindlecot_headers(nlohmann_json::nlohmann_json)
_brindlecot_headers(fmt::fmt)
set_property(TARGET fmt::fmt PROPERTY INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

if(BRINDLECOT_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory("${BRINDLECOT_GOOGLETEST_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/googletest"
                   EXCLUDE_FROM_ALL SYSTEM)
  # GoogleTest's own build names them GTest::gtest and so on, as its package does.
endif()

# Wine makes its prefix on first use and says so on stderr; made here, once,
# so that no test sees that and no two tests make it at the same time.
if(BRINDLECOT_BUILD_TESTS AND CMAKE_CROSSCOMPILING_EMULATOR AND BRINDLECOT_WINE_PREFIX
   AND NOT EXISTS "${BRINDLECOT_WINE_PREFIX}/system.reg")
  message(STATUS "Creating the Wine prefix ${BRINDLECOT_WINE_PREFIX}")
  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init
                  RESULT_VARIABLE _wineboot OUTPUT_QUIET ERROR_QUIET)
  if(NOT EXISTS "${BRINDLECOT_WINE_PREFIX}/system.reg")
    message(WARNING "wineboot could not create ${BRINDLECOT_WINE_PREFIX} (${_wineboot})")
  endif()
endif()
