# SPDX-License-Identifier: MIT
# What `cmake --install` puts in place: the brindlecot-tools and brindlecot-zev
# executables, their man pages and bash completions, the two libraries with their headers,
# and the CMake package that lets another project write
# find_package(brindlecot) and link brindlecot::dat and brindlecot::content.
#
# Each rule belongs to a component, so that a package can take the parts it
# ships (cmake/packaging.cmake): tools, man, completion, libraries (a shared
# build's libraries), development (static libraries, headers, the CMake and
# pkg-config files), data (the JSON Schema of the chat pose table's document)
# and licences.
include(CMakePackageConfigHelpers)

set(BRINDLECOT_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/brindlecot" CACHE STRING
    "Where the CMake package files are installed, relative to the prefix")

# --- the libraries and the package -------------------------------------------

# Only the two libraries are exported. Their private link items (fmt,
# zstd) travel with a static build as link-only entries of imported targets
# that the package config finds again; the warning set and the legacy zstd
# decoders (objects inside brindlecot_dat) are not targets of the package.
install(TARGETS brindlecot_dat brindlecot_content
  EXPORT brindlecotTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT libraries
    NAMELINK_COMPONENT development
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT libraries
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(DIRECTORY
    "${PROJECT_SOURCE_DIR}/crates/brindlecot-dat/include/"
    "${PROJECT_SOURCE_DIR}/crates/brindlecot-content/include/"
    "${BRINDLECOT_DAT_SYSTEM_INCLUDE}/"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT development
  FILES_MATCHING PATTERN "*.hpp")
install(FILES "${PROJECT_BINARY_DIR}/generated/brindlecot_dat/export.hpp"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/brindlecot_dat" COMPONENT development)
install(FILES "${PROJECT_BINARY_DIR}/generated/brindlecot_content/export.hpp"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/brindlecot_content" COMPONENT development)
# The version header the tools print from (generated from project() in
# CMakeLists.txt), for users to test the version they build against; both
# libraries find it where they find their own headers.
install(FILES "${PROJECT_BINARY_DIR}/generated/brindlecot/version.hpp"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/brindlecot" COMPONENT development)
install(EXPORT brindlecotTargets
  NAMESPACE brindlecot::
  DESTINATION "${BRINDLECOT_INSTALL_CMAKEDIR}" COMPONENT development)

configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/brindlecotConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/brindlecotConfig.cmake"
  INSTALL_DESTINATION "${BRINDLECOT_INSTALL_CMAKEDIR}")
# 0.x releases make no promise across minor versions.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/brindlecotConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/brindlecotConfig.cmake"
    "${PROJECT_BINARY_DIR}/brindlecotConfigVersion.cmake"
  DESTINATION "${BRINDLECOT_INSTALL_CMAKEDIR}" COMPONENT development)

# pkg-config files for builds that do not use CMake. They find the prefix
# from their own place, so an install with --prefix elsewhere stays right.
file(RELATIVE_PATH BRINDLECOT_PC_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
set(BRINDLECOT_PC_PREFIX "\${pcfiledir}/${BRINDLECOT_PC_PREFIX}")
string(REGEX REPLACE "/$" "" BRINDLECOT_PC_PREFIX "${BRINDLECOT_PC_PREFIX}")
foreach(_pc dat content)
  set(BRINDLECOT_PC_CFLAGS "")
  get_target_property(_type brindlecot_${_pc} TYPE)
  if(_type STREQUAL "STATIC_LIBRARY")
    string(TOUPPER "brindlecot_${_pc}" _upper)
    set(BRINDLECOT_PC_CFLAGS " -D${_upper}_STATIC_DEFINE")
    if(_pc STREQUAL "content")
      string(APPEND BRINDLECOT_PC_CFLAGS " -DBRINDLECOT_DAT_STATIC_DEFINE")
    endif()
  endif()
  configure_file("${CMAKE_CURRENT_LIST_DIR}/brindlecot-${_pc}.pc.in"
    "${PROJECT_BINARY_DIR}/pkgconfig/brindlecot-${_pc}.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/pkgconfig/brindlecot-${_pc}.pc"
    DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT development)
endforeach()

# --- the document's schema ---------------------------------------------------

# The JSON Schema of the chat pose table's document, which both libraries and
# the tools write and read, for editors to check a document as it is typed
# (docs/chat-pose-table-document.md says how to point one at it).
install(FILES "${PROJECT_SOURCE_DIR}/docs/chat-pose-table.schema.json"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/brindlecot" COMPONENT data)

# --- the licences ------------------------------------------------------------

set(BRINDLECOT_INSTALL_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/brindlecot")
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${BRINDLECOT_INSTALL_DOCDIR}"
  COMPONENT licences)
# The legacy zstd decoders built in carry upstream's own licence, which must
# travel with every binary that holds them.
if(TARGET brindlecot_zstd_legacy)
  install(FILES "${PROJECT_SOURCE_DIR}/cmake/zstd-legacy.NOTICE"
    DESTINATION "${BRINDLECOT_INSTALL_DOCDIR}/zstd-legacy" RENAME NOTICE COMPONENT licences)
  install(FILES
      "${PROJECT_SOURCE_DIR}/LICENSES/BSD-3-Clause.txt"
      "${PROJECT_SOURCE_DIR}/LICENSES/GPL-2.0-only.txt"
    DESTINATION "${BRINDLECOT_INSTALL_DOCDIR}/zstd-legacy" COMPONENT licences)
  foreach(_upstream LICENSE COPYING)
    if(EXISTS "${BRINDLECOT_ZSTD_LEGACY_DIR}/${_upstream}")
      install(FILES "${BRINDLECOT_ZSTD_LEGACY_DIR}/${_upstream}"
        DESTINATION "${BRINDLECOT_INSTALL_DOCDIR}/zstd-legacy" COMPONENT licences)
    endif()
  endforeach()
endif()

if(NOT BRINDLECOT_BUILD_TOOLS)
  return()
endif()

# --- the tools and their man pages --------------------------------------------

# A shared build's tool finds the libraries beside it, wherever the prefix is.
if(BUILD_SHARED_LIBS)
  file(RELATIVE_PATH _lib_from_bin "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(brindlecot-tools brindlecot-zev PROPERTIES
    INSTALL_RPATH "$ORIGIN/${_lib_from_bin}")
endif()
install(TARGETS brindlecot-tools brindlecot-zev RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  COMPONENT tools)

# Each man page is generated from the built tool's own --help and --version
# when help2man is there, so that the page cannot drift from the tool;
# otherwise the copy committed in docs/, which a test keeps current wherever
# help2man exists.
option(BRINDLECOT_GENERATE_MAN_PAGE "Generate the man pages with help2man when it is there" ON)
find_program(BRINDLECOT_HELP2MAN help2man)
# brindlecot_man_page(TOOL NAME TARGET TEST): TOOL's page, with NAME as its
# one-line description and docs/TOOL.h2m added; TARGET builds it and TEST
# compares it with docs/TOOL.1.
function(brindlecot_man_page tool name target test)
  set(fallback "${PROJECT_SOURCE_DIR}/docs/${tool}.1")
  set(include "${PROJECT_SOURCE_DIR}/docs/${tool}.h2m")
  if(BRINDLECOT_GENERATE_MAN_PAGE AND BRINDLECOT_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
    set(page "${PROJECT_BINARY_DIR}/man/${tool}.1")
    add_custom_command(
      OUTPUT "${page}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/man"
      # A sanitizer build's tool must not fail the build over its exit-time
      # leak check; the C locale keeps help2man's headings the same on every
      # machine.
      COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0 LC_ALL=C LANGUAGE=
              "${BRINDLECOT_HELP2MAN}" --no-info --section 1
              --name "${name}"
              --include "${include}"
              --output "${page}"
              "$<TARGET_FILE:${tool}>"
      DEPENDS ${tool} "${include}"
      COMMENT "Generating the ${tool} man page from its --help and --version"
      VERBATIM)
    add_custom_target(${target} ALL DEPENDS "${page}")
  else()
    set(page "${fallback}")
    message(STATUS "man page: the committed docs/${tool}.1 "
                   "(help2man not found, or BRINDLECOT_GENERATE_MAN_PAGE is off)")
  endif()
  install(FILES "${page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT man)
  # The Debian package ships it compressed (cmake/packaging.cmake).
  set_property(GLOBAL APPEND PROPERTY BRINDLECOT_MAN_PAGES "${page}")
  # The committed copy must say what the tool says: compared with the
  # generated page, dates aside, wherever help2man exists.
  if(NOT page STREQUAL fallback AND BRINDLECOT_BUILD_TESTS)
    add_test(NAME ${test}
      COMMAND "${CMAKE_COMMAND}" "-DGENERATED=${page}" "-DCOMMITTED=${fallback}"
              -P "${PROJECT_SOURCE_DIR}/cmake/check_man_page.cmake")
    set_tests_properties(${test} PROPERTIES LABELS install)
  endif()
endfunction()
brindlecot_man_page(brindlecot-tools
  "inspect the resolved soul-emote catalog from mounted ZEV content"
  brindlecot_man_page install.man_page_current)
brindlecot_man_page(brindlecot-zev
  "list, extract, check and pack ZEV archives, and show which archive serves a key"
  brindlecot_zev_man_page install.zev_man_page_current)

# Where bash-completion looks for them on demand, named after the commands.
# It sources each one on its own, so the installed script holds the part both
# share inline, in place of the line that sources it in the source tree. Made
# at configure time into completion/ of the build tree (the completion tests
# run those copies too), and again whenever one of the files changes.
function(brindlecot_completion command script)
  set(common "${PROJECT_SOURCE_DIR}/tools/common/completion/brindlecot-common.bash")
  set(source_line
    "source \"$(dirname -- \"$(readlink -f -- \"\${BASH_SOURCE[0]}\")\")/../../common/completion/brindlecot-common.bash\"\n")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${script}" "${common}")
  file(READ "${common}" common_text)
  file(READ "${script}" text)
  string(FIND "${text}" "${source_line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${script} does not source ${common} by the line install.cmake replaces")
  endif()
  string(REPLACE "${source_line}" "${common_text}" text "${text}")
  set(installed "${PROJECT_BINARY_DIR}/completion/${command}")
  set(old_text "")
  if(EXISTS "${installed}")
    file(READ "${installed}" old_text)
  endif()
  if(NOT old_text STREQUAL text)
    file(WRITE "${installed}" "${text}")
  endif()
  install(FILES "${installed}" DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
    COMPONENT completion)
endfunction()
brindlecot_completion(brindlecot-tools
  "${PROJECT_SOURCE_DIR}/tools/emote_inspector/completion/brindlecot-tools.bash")
brindlecot_completion(brindlecot-zev
  "${PROJECT_SOURCE_DIR}/tools/zev_inspector/completion/brindlecot-zev.bash")

# The test that installs into a temporary prefix and builds a consumer
# against the package; added here so it sits beside the rules it checks. Not
# in a cross build, whose libraries this machine's compilers cannot consume.
if(BRINDLECOT_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  add_subdirectory("${PROJECT_SOURCE_DIR}/tests/install" "${PROJECT_BINARY_DIR}/tests/install")
endif()
