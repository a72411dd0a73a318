# SPDX-License-Identifier: MIT
# The Zstandard library for brindlecot_dat.
#
# Archives may hold frames of every format version, the legacy v0.1 to v0.7
# included. Modern frames and v0.5 to v0.7 are decoded by the system libzstd,
# which the distribution keeps patched. It was built without the v0.1 to v0.4
# decoders, so those four come from zstd's own source: each is self-contained,
# and only they and the error table they use are compiled, as objects that
# become part of brindlecot_dat itself, so that no extra archive has to travel
# with the installed library (scripts/fetch-zstd-source.sh unpacks exactly
# those files into .deps/zstd-legacy). The source's lib/ is never put on the
# include path, where its zstd.h would shadow the system's.
#
# What this file defines:
#   BRINDLECOT_ZSTD_LIBRARY     the system libzstd's target, linked by brindlecot_dat
#   BRINDLECOT_ZSTD_DEPENDENCY  how the installed package finds it again
#   brindlecot_zstd             build-only: the library, the legacy headers, and
#                               BRINDLECOT_ZSTD_LEGACY_ALL=1 or 0, so that code and
#                               tests can tell whether v0.1 to v0.4 frames decode
#   brindlecot_zstd_legacy      the legacy decoders' objects, when they are there

set(BRINDLECOT_ZSTD_LEGACY_DIR "${PROJECT_SOURCE_DIR}/.deps/zstd-legacy" CACHE PATH
    "Tree holding zstd's lib/legacy/zstd_v01.c to zstd_v04.c and the files they include")

set(BRINDLECOT_ZSTD_SOURCE_DIR "${PROJECT_SOURCE_DIR}/.deps/zstd-source" CACHE PATH
    "Tree holding zstd's whole lib/, for builds with no system libzstd (Windows)")

# A system with no libzstd to link (the Windows cross build): the library is
# compiled from the Debian source the set-up unpacks, as Debian configures it
# (legacy frames from v0.5, no multithreading), and its objects become part of
# brindlecot_dat like the v0.1 to v0.4 decoders below.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(_zstd_lib "${BRINDLECOT_ZSTD_SOURCE_DIR}/lib")
  if(NOT EXISTS "${_zstd_lib}/zstd.h")
    message(FATAL_ERROR "zstd: ${_zstd_lib}/zstd.h is missing; run scripts/fetch-zstd-source.sh")
  endif()
  enable_language(C)
  file(GLOB _zstd_sources "${_zstd_lib}/common/*.c" "${_zstd_lib}/compress/*.c"
       "${_zstd_lib}/decompress/*.c")
  list(APPEND _zstd_sources "${_zstd_lib}/legacy/zstd_v05.c" "${_zstd_lib}/legacy/zstd_v06.c"
       "${_zstd_lib}/legacy/zstd_v07.c")
  add_library(brindlecot_libzstd OBJECT ${_zstd_sources})
  target_compile_definitions(brindlecot_libzstd PRIVATE
    ZSTD_LEGACY_SUPPORT=5 ZSTD_DISABLE_ASM=1 XXH_NAMESPACE=ZSTD_)
  target_compile_options(brindlecot_libzstd PRIVATE -w)
  file(STRINGS "${_zstd_lib}/zstd.h" _zstd_version_lines REGEX "#define ZSTD_VERSION_(MAJOR|MINOR|RELEASE) ")
  string(REGEX REPLACE ".*MAJOR +([0-9]+).*MINOR +([0-9]+).*RELEASE +([0-9]+).*" "\\1.\\2.\\3"
         BRINDLECOT_ZSTD_VERSION "${_zstd_version_lines}")
  set(BRINDLECOT_ZSTD_LIBRARY "")
  set(BRINDLECOT_ZSTD_DEPENDENCY "")
  set(_zstd_main_text "zstd ${BRINDLECOT_ZSTD_VERSION} built from ${BRINDLECOT_ZSTD_SOURCE_DIR}")
  add_library(brindlecot_zstd INTERFACE)
  target_include_directories(brindlecot_zstd SYSTEM INTERFACE "${_zstd_lib}")
else()
  # zstd's own CMake package where the system ships one, else pkg-config.
  find_package(zstd CONFIG QUIET)
  if(TARGET zstd::libzstd_shared)
    set(BRINDLECOT_ZSTD_LIBRARY zstd::libzstd_shared)
    set(BRINDLECOT_ZSTD_DEPENDENCY "find_dependency(zstd CONFIG)")
    set(BRINDLECOT_ZSTD_VERSION "${zstd_VERSION}")
  else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
    set(BRINDLECOT_ZSTD_LIBRARY PkgConfig::ZSTD)
    set(BRINDLECOT_ZSTD_DEPENDENCY
        "find_dependency(PkgConfig)\npkg_check_modules(ZSTD REQUIRED QUIET IMPORTED_TARGET libzstd)")
    set(BRINDLECOT_ZSTD_VERSION "${ZSTD_VERSION}")
  endif()
  add_library(brindlecot_zstd INTERFACE)
  target_link_libraries(brindlecot_zstd INTERFACE ${BRINDLECOT_ZSTD_LIBRARY})
  set(_zstd_main_text "the system libzstd ${BRINDLECOT_ZSTD_VERSION}")
endif()

# A run that must not lose the legacy decoders' coverage (CI) fails here
# rather than going on without them.
if("$ENV{CI}" STREQUAL "true")
  set(BRINDLECOT_REQUIRE_LEGACY_ZSTD ON)
endif()

set(_zstd_legacy_lib "${BRINDLECOT_ZSTD_LEGACY_DIR}/lib")
set(_zstd_legacy_sources
    "${_zstd_legacy_lib}/legacy/zstd_v01.c" "${_zstd_legacy_lib}/legacy/zstd_v02.c"
    "${_zstd_legacy_lib}/legacy/zstd_v03.c" "${_zstd_legacy_lib}/legacy/zstd_v04.c"
    "${_zstd_legacy_lib}/common/error_private.c")
set(_zstd_legacy_missing "")
foreach(_source IN LISTS _zstd_legacy_sources)
  if(NOT EXISTS "${_source}")
    set(_zstd_legacy_missing "${_source}")
    break()
  endif()
endforeach()

if(NOT _zstd_legacy_missing)
  enable_language(C)
  # Sanitizer runtimes of GCC and clang do not mix in one executable, so the
  # C files must be compiled by the same kind of compiler as the C++ ones.
  # The presets in CMakePresets.json name both.
  if(BRINDLECOT_SANITIZE AND NOT CMAKE_C_COMPILER_ID STREQUAL CMAKE_CXX_COMPILER_ID)
    message(FATAL_ERROR
      "zstd: the C compiler (${CMAKE_C_COMPILER_ID} ${CMAKE_C_COMPILER_VERSION}) that builds the "
      "legacy decoders differs from the C++ compiler (${CMAKE_CXX_COMPILER_ID} "
      "${CMAKE_CXX_COMPILER_VERSION}), and their sanitizer runtimes do not mix: set "
      "CMAKE_C_COMPILER to match, or configure with a preset (cmake --list-presets)")
  endif()

  add_library(brindlecot_zstd_legacy OBJECT ${_zstd_legacy_sources})
  set_target_properties(brindlecot_zstd_legacy PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden)
  # The decoders include their own headers by relative paths; ours reach
  # zstd_v0N.h through lib/legacy, which holds no zstd.h.
  target_include_directories(brindlecot_zstd INTERFACE "${_zstd_legacy_lib}/legacy")
  # The system libzstd exports ERR_getErrorString as well: ours gets a name
  # of its own so the two can never be confused at link time.
  target_compile_definitions(brindlecot_zstd_legacy PRIVATE
    ERR_getErrorString=brindlecot_zstd_legacy_ERR_getErrorString)
  # Third-party code: our warning set is not applied, and its own is silenced.
  target_compile_options(brindlecot_zstd_legacy PRIVATE -w)

  target_compile_definitions(brindlecot_zstd INTERFACE BRINDLECOT_ZSTD_LEGACY_ALL=1)
  set(BRINDLECOT_ZSTD_FRAMES "v0.1 to v0.7 and current")
  set(_zstd_source_text "")
  if(EXISTS "${BRINDLECOT_ZSTD_LEGACY_DIR}/SOURCE")
    file(STRINGS "${BRINDLECOT_ZSTD_LEGACY_DIR}/SOURCE" _zstd_source_text LIMIT_COUNT 1)
    string(REGEX REPLACE " [0-9a-f]+$" "" _zstd_source_text "${_zstd_source_text}")
    set(_zstd_source_text " (from ${_zstd_source_text})")
  endif()
  message(STATUS "zstd: ${_zstd_main_text} for modern frames and "
                 "v0.5 to v0.7, and the v0.1 to v0.4 decoders built from "
                 "${BRINDLECOT_ZSTD_LEGACY_DIR}${_zstd_source_text}")
else()
  # The set-up writes why it could not fetch the source beside the tree.
  set(_zstd_legacy_reason "")
  if(EXISTS "${BRINDLECOT_ZSTD_LEGACY_DIR}.failed")
    file(READ "${BRINDLECOT_ZSTD_LEGACY_DIR}.failed" _zstd_legacy_reason)
    string(STRIP "${_zstd_legacy_reason}" _zstd_legacy_reason)
    set(_zstd_legacy_reason " The set-up could not fetch it: ${_zstd_legacy_reason}")
  endif()
  set(_zstd_legacy_text
    "zstd: ${_zstd_legacy_missing} is missing, so only the system libzstd "
    "${BRINDLECOT_ZSTD_VERSION} is used and legacy frames v0.1 to v0.4 will not decode."
    "${_zstd_legacy_reason} Run scripts/fetch-zstd-source.sh and re-run cmake to build their "
    "decoders.")
  if(BRINDLECOT_REQUIRE_LEGACY_ZSTD)
    message(FATAL_ERROR ${_zstd_legacy_text} " (BRINDLECOT_REQUIRE_LEGACY_ZSTD is on, or CI=true)")
  endif()
  message(WARNING ${_zstd_legacy_text})
  target_compile_definitions(brindlecot_zstd INTERFACE BRINDLECOT_ZSTD_LEGACY_ALL=0)
  set(BRINDLECOT_ZSTD_FRAMES "v0.5 to v0.7 and current")
endif()
