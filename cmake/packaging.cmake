# SPDX-License-Identifier: MIT
# What `cpack` makes of a build, from the components of cmake/install.cmake:
#
# - on Linux, the Debian package brindlecot_<version>-<revision>_amd64.deb:
#   the tools with their man pages (compressed, as Debian wants them) and bash
#   completions, the libraries with their headers, CMake package and
#   pkg-config files, the JSON Schema of the chat pose table's document, and
#   in place of the licence files Debian's machine-readable copyright file and
#   the changelog. The package lays out what cmake --install puts under the
#   build's prefix, so the build must be configured with
#   -DCMAKE_INSTALL_PREFIX=/usr, which also gives the multiarch library
#   folder; cpack refuses any other prefix.
# - on Windows, brindlecot-<version>-windows-x86_64.zip: one folder holding
#   both executables, README.md, the document's JSON Schema and the licence
#   texts, and nothing a tool user on Windows has no use for.
#
# One Debian package carries the tools and the libraries: the libraries are
# static, so no program needs them at run time and there is no shared
# library for a package of its own to version. What building against them
# needs besides is suggested rather than required, so that installing the
# tools does not pull in compilers' headers.

set(BRINDLECOT_PACKAGE_MAINTAINER "brindlecot contributors <brindlecot@example.org>" CACHE STRING
    "Maintainer of the Debian package, as \"Name <address>\"")

set(CPACK_PACKAGE_NAME brindlecot)
set(CPACK_PACKAGE_VENDOR "brindlecot contributors")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${BRINDLECOT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "inspect ZEV archives and their soul-emote catalog")
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
# Read by cpack for each generator it runs (cmake/package_checks.cmake).
set(CPACK_BRINDLECOT_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_BRINDLECOT_SHARED "${BUILD_SHARED_LIBS}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/package_checks.cmake")
# Every generator takes its components into one package.
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)

set(_package_dir "${PROJECT_BINARY_DIR}/package")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "brindlecot-${PROJECT_VERSION}-windows-x86_64")
  set(CPACK_COMPONENTS_ALL zip)
  # A component archive has no folder of its own unless asked.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)

  if(BRINDLECOT_BUILD_TOOLS)
    # The folder a user unzips and runs the tools from: both executables at its
    # top, beside the README, the schema an editor checks a table's document
    # with, and the licences.
    install(TARGETS brindlecot-tools brindlecot-zev RUNTIME DESTINATION . COMPONENT zip
            EXCLUDE_FROM_ALL)
    install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
                  "${PROJECT_SOURCE_DIR}/docs/chat-pose-table.schema.json"
            DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
    # Here the whole of zstd is compiled in (cmake/zstd.cmake), under upstream's
    # choice of two licences.
    set(_zstd_source "Debian's zstd source package")
    if(EXISTS "${BRINDLECOT_ZSTD_SOURCE_DIR}/SOURCE")
      file(STRINGS "${BRINDLECOT_ZSTD_SOURCE_DIR}/SOURCE" _zstd_source LIMIT_COUNT 1)
      string(REGEX REPLACE "^[^ ]+ ([^ ]+).*" "Debian's zstd source package \\1" _zstd_source
             "${_zstd_source}")
    endif()
    configure_file("${CMAKE_CURRENT_LIST_DIR}/zstd-windows.NOTICE.in"
                   "${_package_dir}/zstd/NOTICE" @ONLY)
    install(FILES "${BRINDLECOT_ZSTD_SOURCE_DIR}/LICENSE" "${BRINDLECOT_ZSTD_SOURCE_DIR}/COPYING"
                  "${_package_dir}/zstd/NOTICE"
            DESTINATION zstd COMPONENT zip EXCLUDE_FROM_ALL)
    # The libraries whose licences ask that binary copies carry their notice
    # and that the executables hold code of: CLI11 (command lines), nlohmann-json
    # (pack's manifest) and MinGW-w64's runtime with its threads library. Their
    # Debian copyright files say it all.
    set(BRINDLECOT_DEBIAN_DOCDIR "/usr/share/doc" CACHE PATH
        "Where Debian's packages keep their copyright files")
    foreach(_notice CLI11:libcli11-dev nlohmann-json:nlohmann-json3-dev
                    MinGW-w64:mingw-w64-x86-64-dev)
      string(REPLACE ":" ";" _notice "${_notice}")
      list(GET _notice 0 _name)
      list(GET _notice 1 _debian)
      install(FILES "${BRINDLECOT_DEBIAN_DOCDIR}/${_debian}/copyright" DESTINATION third-party
              RENAME "${_name}.txt" COMPONENT zip EXCLUDE_FROM_ALL)
    endforeach()
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_COMPONENTS_ALL tools libraries completion development data deb)

  # The changelog's newest entry names the version, which must be the
  # project's, and the package revision.
  file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in" _changelog_top LIMIT_COUNT 1)
  if(NOT _changelog_top MATCHES "^brindlecot \\(([^-]+)-([^)]+)\\) ")
    message(FATAL_ERROR "cmake/debian/changelog.in: its first line names no version: "
                        "${_changelog_top}")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "cmake/debian/changelog.in: its newest entry is for ${CMAKE_MATCH_1}, "
                        "the project is ${PROJECT_VERSION}: add an entry for the new version")
  endif()
  set(CPACK_DEBIAN_PACKAGE_RELEASE "${CMAKE_MATCH_2}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libexpected-dev, libfmt-dev, libzstd-dev, pkg-config")
  # Below the summary line, in lines short enough for Debian's tools.
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "brindlecot-tools reads the chat pose table from a stack of ZEV archives\n"
    "and prints which pose every chat token selects and the emote text that\n"
    "goes with it. brindlecot-zev lists, checks, extracts and packs ZEV\n"
    "archives and shows which archive serves a key. The package also holds\n"
    "the static libraries brindlecot_dat and brindlecot_content, with their\n"
    "headers, CMake package and pkg-config files, and the JSON Schema of the\n"
    "chat pose table's document for editors.")

  find_program(BRINDLECOT_GZIP gzip REQUIRED)
  set(_doc "${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME}")
  file(MAKE_DIRECTORY "${_package_dir}/deb")

  # The copyright file, made from the licence texts themselves.
  function(brindlecot_dep5_text file out)
    file(READ "${file}" text)
    string(STRIP "${text}" text)
    string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
    string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
    string(REPLACE "\n" "\n " text " ${text}")
    set(${out} "${text}" PARENT_SCOPE)
  endfunction()
  brindlecot_dep5_text("${PROJECT_SOURCE_DIR}/LICENSE" BRINDLECOT_COPYRIGHT_EXPAT_TEXT)
  set(BRINDLECOT_COPYRIGHT_ZSTD "")
  if(TARGET brindlecot_zstd_legacy)
    brindlecot_dep5_text("${BRINDLECOT_ZSTD_LEGACY_DIR}/LICENSE" BRINDLECOT_COPYRIGHT_BSD_TEXT)
    file(READ "${CMAKE_CURRENT_LIST_DIR}/debian/copyright-zstd.in" BRINDLECOT_COPYRIGHT_ZSTD)
    string(CONFIGURE "${BRINDLECOT_COPYRIGHT_ZSTD}" BRINDLECOT_COPYRIGHT_ZSTD @ONLY)
  endif()
  configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in" "${_package_dir}/deb/copyright"
                 @ONLY)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in"
                 "${_package_dir}/deb/changelog.Debian" @ONLY)

  # Debian's own compression: the most, with no name or time stamp inside.
  get_property(_pages GLOBAL PROPERTY BRINDLECOT_MAN_PAGES)
  set(_compressed "")
  foreach(_file IN LISTS _pages ITEMS "${_package_dir}/deb/changelog.Debian")
    get_filename_component(_name "${_file}" NAME)
    set(_copy "${_package_dir}/deb/gz/${_name}")
    add_custom_command(
      OUTPUT "${_copy}.gz"
      COMMAND "${CMAKE_COMMAND}" -E copy "${_file}" "${_copy}"
      COMMAND "${BRINDLECOT_GZIP}" -9nf "${_copy}"
      DEPENDS "${_file}"
      VERBATIM)
    list(APPEND _compressed "${_copy}.gz")
  endforeach()
  add_custom_target(brindlecot_deb_files ALL DEPENDS ${_compressed})
  list(POP_BACK _compressed _changelog)
  install(FILES ${_compressed} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
          COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES "${_package_dir}/deb/copyright" "${_changelog}" DESTINATION "${_doc}"
          COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES "${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME "${CPACK_PACKAGE_NAME}"
          COMPONENT deb EXCLUDE_FROM_ALL)
endif()

include(CPack)

# The tests that make the packages and run what they hold; added here so
# that they sit beside the rules they check.
if(BRINDLECOT_BUILD_TESTS)
  add_subdirectory("${PROJECT_SOURCE_DIR}/tests/package" "${PROJECT_BINARY_DIR}/tests/package")
endif()
