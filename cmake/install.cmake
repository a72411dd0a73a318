# SPDX-License-Identifier: MIT
# What `cmake --install` puts in place: the brindlecot-tools and brindlecot-zev
# executables, their man pages and bash completions, the two libraries with their headers,
# and the CMake package that lets another project write
# find_package(brindlecot) and link brindlecot::dat and brindlecot::content.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(BRINDLECOT_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/brindlecot" CACHE STRING
    "Where the CMake package files are installed, relative to the prefix")

# --- the libraries and the package -------------------------------------------

set_target_properties(brindlecot_dat PROPERTIES EXPORT_NAME dat)
set_target_properties(brindlecot_content PROPERTIES EXPORT_NAME content)

# The libraries are static, so their private link items travel with them as
# link-only entries and must be exported too: the warning set (which then
# carries no compile options to anyone) and the zstd target.
set_target_properties(brindlecot_warnings PROPERTIES EXPORT_NAME internal_warnings)
set_target_properties(brindlecot_zstd PROPERTIES EXPORT_NAME internal_zstd)

# brindlecot_zstd is whatever cmake/zstd.cmake chose at this configure: a
# library built here from zstd's source, which is installed alongside, or
# the system's, which the package config must find again on the consumer's
# machine. Each choice is read off the target rather than assumed.
set(_brindlecot_export_targets brindlecot_dat brindlecot_content brindlecot_warnings brindlecot_zstd)
set(BRINDLECOT_ZSTD_DEPENDENCY "")
get_target_property(_brindlecot_zstd_links brindlecot_zstd INTERFACE_LINK_LIBRARIES)
if(NOT _brindlecot_zstd_links)
  set(_brindlecot_zstd_links "")
endif()
foreach(_link IN LISTS _brindlecot_zstd_links)
  if(NOT TARGET "${_link}")
    # A plain library name or flag is exported as written.
    continue()
  endif()
  get_target_property(_imported "${_link}" IMPORTED)
  if(NOT _imported)
    list(APPEND _brindlecot_export_targets "${_link}")
    set_target_properties("${_link}" PROPERTIES EXPORT_NAME "internal_${_link}")
    # Its headers live in the source tree and nobody includes zstd through
    # our headers, so only the build keeps them.
    foreach(_property INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES)
      get_target_property(_dirs "${_link}" ${_property})
      if(_dirs)
        set_property(TARGET "${_link}" PROPERTY ${_property} "$<BUILD_INTERFACE:${_dirs}>")
      endif()
    endforeach()
  elseif(_link MATCHES "^PkgConfig::(.+)$")
    set(_prefix "${CMAKE_MATCH_1}")
    set(_module "${${_prefix}_MODULE_NAME}")
    if(NOT _module)
      set(_module libzstd)
    endif()
    string(APPEND BRINDLECOT_ZSTD_DEPENDENCY
      "find_dependency(PkgConfig)\n"
      "pkg_check_modules(${_prefix} REQUIRED QUIET IMPORTED_TARGET ${_module})\n")
  elseif(_link MATCHES "^zstd::")
    string(APPEND BRINDLECOT_ZSTD_DEPENDENCY "find_dependency(zstd)\n")
  else()
    message(FATAL_ERROR "install: brindlecot_zstd links ${_link}, and the package config "
                        "does not know how to find it on another machine")
  endif()
endforeach()

install(TARGETS ${_brindlecot_export_targets}
  EXPORT brindlecotTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(DIRECTORY
    "${PROJECT_SOURCE_DIR}/crates/brindlecot-dat/include/"
    "${PROJECT_SOURCE_DIR}/crates/brindlecot-content/include/"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
  FILES_MATCHING PATTERN "*.hpp")
install(EXPORT brindlecotTargets
  NAMESPACE brindlecot::
  DESTINATION "${BRINDLECOT_INSTALL_CMAKEDIR}")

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
  DESTINATION "${BRINDLECOT_INSTALL_CMAKEDIR}")

# --- the tools and their man pages --------------------------------------------

install(TARGETS brindlecot-tools brindlecot-zev RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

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
  install(FILES "${page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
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
  "list, extract and check ZEV archives, and show which archive serves a key"
  brindlecot_zev_man_page install.zev_man_page_current)

# Where bash-completion looks for them on demand, named after the commands.
install(FILES "${PROJECT_SOURCE_DIR}/tools/emote_inspector/completion/brindlecot-tools.bash"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
  RENAME brindlecot-tools)
install(FILES "${PROJECT_SOURCE_DIR}/tools/zev_inspector/completion/brindlecot-zev.bash"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
  RENAME brindlecot-zev)

# The test that installs into a temporary prefix and builds a consumer
# against the package; added here so it sits beside the rules it checks.
if(BRINDLECOT_BUILD_TESTS)
  add_subdirectory("${PROJECT_SOURCE_DIR}/tests/install" "${PROJECT_BINARY_DIR}/tests/install")
endif()
