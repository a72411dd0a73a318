# The Zstandard library as one target, brindlecot_zstd, that everything links.
#
# Archives may hold frames of the legacy formats v0.1 to v0.7, but Debian's
# libzstd decodes only v0.5 to v0.7. So, when zstd's source has been unpacked
# (scripts/fetch-zstd-source.sh puts Debian's source package in .deps/zstd),
# the library is built from it with every legacy decoder and linked statically.
# Otherwise the system library is used and v0.1 to v0.4 frames fail to decode.
#
# brindlecot_zstd carries BRINDLECOT_ZSTD_LEGACY_ALL=1 or 0 so tests can tell.

set(BRINDLECOT_ZSTD_SOURCE_DIR "${PROJECT_SOURCE_DIR}/.deps/zstd" CACHE PATH
    "zstd source tree, or a directory holding one unpacked tree; searched for lib/zstd.h")

# Looked up on every configure, so a tree fetched after the first configure is
# picked up by re-running cmake.
set(_brindlecot_zstd_tree "")
if(EXISTS "${BRINDLECOT_ZSTD_SOURCE_DIR}/lib/zstd.h")
  set(_brindlecot_zstd_tree "${BRINDLECOT_ZSTD_SOURCE_DIR}")
else()
  file(GLOB _brindlecot_zstd_headers "${BRINDLECOT_ZSTD_SOURCE_DIR}/*/lib/zstd.h")
  if(_brindlecot_zstd_headers)
    # Several unpacked versions: take the newest.
    list(SORT _brindlecot_zstd_headers COMPARE NATURAL ORDER DESCENDING)
    list(GET _brindlecot_zstd_headers 0 _brindlecot_zstd_header)
    get_filename_component(_brindlecot_zstd_tree "${_brindlecot_zstd_header}" DIRECTORY)
    get_filename_component(_brindlecot_zstd_tree "${_brindlecot_zstd_tree}" DIRECTORY)
  endif()
endif()

# A tree older than the installed library is refused: the bundled decoder
# reads untrusted archives in its place and may lack the library's security
# fixes (a .deps left over from before a security update, say).
option(BRINDLECOT_ZSTD_ALLOW_OLDER_SOURCE
       "Build zstd from a source older than the installed libzstd-dev (may lack its fixes)" OFF)
set(_brindlecot_zstd_refused "")
if(_brindlecot_zstd_tree AND NOT BRINDLECOT_ZSTD_ALLOW_OLDER_SOURCE AND EXISTS "${_brindlecot_zstd_tree}/debian/changelog")
  file(STRINGS "${_brindlecot_zstd_tree}/debian/changelog" _zstd_top LIMIT_COUNT 1)
  string(REGEX MATCH "\\(([^)]+)\\)" _ "${_zstd_top}")
  set(_zstd_tree_version "${CMAKE_MATCH_1}")
  execute_process(COMMAND dpkg-query -W "-f=\${Version}" libzstd-dev
                  OUTPUT_VARIABLE _zstd_installed ERROR_QUIET RESULT_VARIABLE _zstd_query)
  if(_zstd_query EQUAL 0 AND _zstd_installed)
    execute_process(COMMAND dpkg --compare-versions "${_zstd_tree_version}" lt "${_zstd_installed}"
                    RESULT_VARIABLE _zstd_older)
    if(_zstd_older EQUAL 0)
      set(_brindlecot_zstd_refused
          "the source in ${_brindlecot_zstd_tree} (${_zstd_tree_version}) is older than the installed libzstd-dev ${_zstd_installed} and may lack its security fixes")
      set(_brindlecot_zstd_tree "")
    endif()
  endif()
endif()

if(_brindlecot_zstd_tree)
  # The C files should be compiled by the C compiler that matches the C++ one:
  # sanitizer runtimes of GCC and clang do not mix in one executable.
  if(NOT DEFINED CMAKE_C_COMPILER AND NOT DEFINED ENV{CC})
    get_filename_component(_cxx_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
    get_filename_component(_cxx_name "${CMAKE_CXX_COMPILER}" NAME)
    string(REGEX REPLACE "^clang\\+\\+" "clang" _c_name "${_cxx_name}")
    string(REGEX REPLACE "^g\\+\\+" "gcc" _c_name "${_c_name}")
    string(REGEX REPLACE "^c\\+\\+$" "cc" _c_name "${_c_name}")
    string(REGEX MATCH "^[0-9]+" _cxx_major "${CMAKE_CXX_COMPILER_VERSION}")
    set(_c_candidates "")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      list(APPEND _c_candidates "${_cxx_dir}/clang-${_cxx_major}")
    elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      list(APPEND _c_candidates "${_cxx_dir}/gcc-${_cxx_major}")
    endif()
    if(NOT _c_name STREQUAL _cxx_name)
      list(APPEND _c_candidates "${_cxx_dir}/${_c_name}")
    endif()
    foreach(_c_candidate IN LISTS _c_candidates)
      if(EXISTS "${_c_candidate}")
        # Cached, as -DCMAKE_C_COMPILER would be, so later configures keep it.
        set(CMAKE_C_COMPILER "${_c_candidate}" CACHE FILEPATH "C compiler")
        break()
      endif()
    endforeach()
  endif()
  enable_language(C)

  set(_zstd_lib "${_brindlecot_zstd_tree}/lib")
  file(GLOB _zstd_sources
       "${_zstd_lib}/common/*.c"
       "${_zstd_lib}/compress/*.c"
       "${_zstd_lib}/decompress/*.c"
       "${_zstd_lib}/legacy/zstd_v0*.c")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    # The Huffman decoder's fast loop. It is preprocessed with the same macros
    # as the C side, which decide whether it assembles to anything, so the two
    # always agree on whether the C code calls it.
    enable_language(ASM)
    file(GLOB _zstd_asm "${_zstd_lib}/decompress/*_amd64.S")
    list(APPEND _zstd_sources ${_zstd_asm})
    set(_zstd_asm_define "")
  else()
    set(_zstd_asm_define ZSTD_DISABLE_ASM)
  endif()

  add_library(brindlecot_zstd_bundled STATIC ${_zstd_sources})
  set_target_properties(brindlecot_zstd_bundled PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(brindlecot_zstd_bundled SYSTEM PUBLIC "${_zstd_lib}")
  target_compile_definitions(brindlecot_zstd_bundled PRIVATE
    # 1 is the lowest legacy version kept: every decoder from v0.1 on.
    ZSTD_LEGACY_SUPPORT=1
    # As zstd's own build does, so its xxhash cannot clash with another copy.
    XXH_NAMESPACE=ZSTD_
    ${_zstd_asm_define})
  # Third-party code: our warning set is not applied, and its own is silenced.
  target_compile_options(brindlecot_zstd_bundled PRIVATE -w)

  add_library(brindlecot_zstd INTERFACE)
  target_link_libraries(brindlecot_zstd INTERFACE brindlecot_zstd_bundled)
  target_compile_definitions(brindlecot_zstd INTERFACE BRINDLECOT_ZSTD_LEGACY_ALL=1)

  set(_zstd_version "")
  if(EXISTS "${_brindlecot_zstd_tree}/debian/changelog")
    file(STRINGS "${_brindlecot_zstd_tree}/debian/changelog" _zstd_changelog_top LIMIT_COUNT 1)
    string(REGEX MATCH "\\(([^)]+)\\)" _ "${_zstd_changelog_top}")
    set(_zstd_version " (Debian ${CMAKE_MATCH_1})")
  endif()
  message(STATUS "zstd: building the bundled static library from ${_brindlecot_zstd_tree}"
                 "${_zstd_version} with legacy frame decoders v0.1 to v0.7")
else()
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
  add_library(brindlecot_zstd INTERFACE)
  target_link_libraries(brindlecot_zstd INTERFACE PkgConfig::ZSTD)
  target_compile_definitions(brindlecot_zstd INTERFACE BRINDLECOT_ZSTD_LEGACY_ALL=0)
  if(NOT _brindlecot_zstd_refused)
    set(_brindlecot_zstd_refused
        "no zstd source tree found in BRINDLECOT_ZSTD_SOURCE_DIR (${BRINDLECOT_ZSTD_SOURCE_DIR})")
  endif()
  message(WARNING
    "zstd: ${_brindlecot_zstd_refused}; "
    "using the system libzstd ${ZSTD_VERSION}, so legacy frames v0.1 to v0.4 will not decode. "
    "Run scripts/fetch-zstd-source.sh and re-run cmake to build zstd with every legacy decoder.")
endif()
