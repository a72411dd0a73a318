# SPDX-License-Identifier: MIT
# Read by cpack before each generator runs (CPACK_PROJECT_CONFIG_FILE in
# cmake/packaging.cmake). A Debian package holds what the install puts under
# /usr, the libraries in the multiarch folder that only a /usr prefix gives,
# and static: one package cannot hold shared libraries as Debian wants them.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_BRINDLECOT_INSTALL_PREFIX MATCHES "^/usr/?$")
  message(FATAL_ERROR "the Debian package is made from a build configured with "
                      "-DCMAKE_INSTALL_PREFIX=/usr; this one installs into "
                      "${CPACK_BRINDLECOT_INSTALL_PREFIX}")
endif()
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_BRINDLECOT_SHARED)
  message(FATAL_ERROR "the Debian package is made from a build of static libraries; this one "
                      "has BUILD_SHARED_LIBS on")
endif()
