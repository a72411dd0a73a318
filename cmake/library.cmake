# SPDX-License-Identifier: MIT
# What every library of ours is, static or shared: C++20 for whoever uses it,
# position-independent (so a static build links into a shared library or a
# plugin), versioned (libNAME.so.MAJOR when shared), and with only the API
# that its headers mark as exported visible outside it.
include(GenerateExportHeader)

function(brindlecot_library target export_name include_dir)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES
    EXPORT_NAME ${export_name}
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  # <include_dir>/export.hpp, generated beside the other generated headers.
  generate_export_header(${target}
    EXPORT_FILE_NAME "${PROJECT_BINARY_DIR}/generated/${include_dir}/export.hpp")
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "STATIC_LIBRARY")
    string(TOUPPER ${target} _upper)
    target_compile_definitions(${target} PUBLIC ${_upper}_STATIC_DEFINE)
  endif()
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:brindlecot_warnings>)
endfunction()
