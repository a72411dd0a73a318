# SPDX-License-Identifier: MIT
# The Zstandard library as one target, brindlecot_zstd, that everything links.
#
# Archives may hold frames of every format version, the legacy v0.1 to v0.7
# included. Modern frames and v0.5 to v0.7 are decoded by the system libzstd,
# which the distribution keeps patched. It was built without the v0.1 to v0.4
# decoders, so those four come from zstd's own source: each is self-contained,
# and only they and the error table they use are compiled, into a small static
# library beside the system one (scripts/fetch-zstd-source.sh unpacks exactly
# those files into .deps/zstd-legacy). The source's lib/ is never put on the
# include path, where its zstd.h would shadow the system's.
#
# brindlecot_zstd carries BRINDLECOT_ZSTD_LEGACY_ALL=1 or 0 so code and tests
# can tell whether v0.1 to v0.4 frames decode.

set(BRINDLECOT_ZSTD_LEGACY_DIR "${PROJECT_SOURCE_DIR}/.deps/zstd-legacy" CACHE PATH
    "Tree holding zstd's lib/legacy/zstd_v01.c to zstd_v04.c and the files they include")

pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
add_library(brindlecot_zstd INTERFACE)
target_link_libraries(brindlecot_zstd INTERFACE PkgConfig::ZSTD)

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
  # The C files must be compiled by the C compiler that matches the C++ one:
  # sanitizer runtimes of GCC and clang do not mix in one executable.
  if(NOT DEFINED CMAKE_C_COMPILER AND NOT DEFINED ENV{CC})
    get_filename_component(_cxx_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
    string(REGEX MATCH "^[0-9]+" _cxx_major "${CMAKE_CXX_COMPILER_VERSION}")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      set(_c_candidate "${_cxx_dir}/clang-${_cxx_major}")
    elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      set(_c_candidate "${_cxx_dir}/gcc-${_cxx_major}")
    else()
      set(_c_candidate "")
    endif()
    if(_c_candidate AND EXISTS "${_c_candidate}")
      # Cached, as -DCMAKE_C_COMPILER would be, so later configures keep it.
      set(CMAKE_C_COMPILER "${_c_candidate}" CACHE FILEPATH "C compiler")
    endif()
  endif()
  enable_language(C)

  add_library(brindlecot_zstd_legacy STATIC ${_zstd_legacy_sources})
  set_target_properties(brindlecot_zstd_legacy PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # The decoders include their own headers by relative paths; ours reach
  # zstd_v0N.h through lib/legacy, which holds no zstd.h.
  target_include_directories(brindlecot_zstd_legacy SYSTEM INTERFACE "${_zstd_legacy_lib}/legacy")
  # The system libzstd exports ERR_getErrorString as well: ours gets a name
  # of its own so the two can never be confused at link time.
  target_compile_definitions(brindlecot_zstd_legacy PRIVATE
    ERR_getErrorString=brindlecot_zstd_legacy_ERR_getErrorString)
  # Third-party code: our warning set is not applied, and its own is silenced.
  target_compile_options(brindlecot_zstd_legacy PRIVATE -w)

  target_link_libraries(brindlecot_zstd INTERFACE brindlecot_zstd_legacy)
  target_compile_definitions(brindlecot_zstd INTERFACE BRINDLECOT_ZSTD_LEGACY_ALL=1)
  set(_zstd_source_text "")
  if(EXISTS "${BRINDLECOT_ZSTD_LEGACY_DIR}/SOURCE")
    file(STRINGS "${BRINDLECOT_ZSTD_LEGACY_DIR}/SOURCE" _zstd_source_text LIMIT_COUNT 1)
    string(REGEX REPLACE " [0-9a-f]+$" "" _zstd_source_text "${_zstd_source_text}")
    set(_zstd_source_text " (from ${_zstd_source_text})")
  endif()
  message(STATUS "zstd: the system libzstd ${ZSTD_VERSION} for modern frames and v0.5 to v0.7, "
                 "and the v0.1 to v0.4 decoders built from ${BRINDLECOT_ZSTD_LEGACY_DIR}"
                 "${_zstd_source_text}")
else()
  target_compile_definitions(brindlecot_zstd INTERFACE BRINDLECOT_ZSTD_LEGACY_ALL=0)
  message(WARNING
    "zstd: ${_zstd_legacy_missing} is missing, so only the system libzstd ${ZSTD_VERSION} is "
    "used and legacy frames v0.1 to v0.4 will not decode. Run scripts/fetch-zstd-source.sh and "
    "re-run cmake to build their decoders.")
endif()
