# SPDX-License-Identifier: MIT
# Windows x86_64 executables from Debian's MinGW-w64 cross compiler (the posix
# thread model, which std::thread needs). The runtime is linked in statically,
# so the executables need no DLL that Windows does not ship; tests run under
# wine64 as the cross-compiling emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Every run under the emulator (test discovery in the build, ctest) shares one
# Wine prefix of the build's own, quiet, never the user's ~/.wine;
# cmake/windows-deps.cmake creates it once at configure time.
find_program(BRINDLECOT_WINE64 NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
# The test run keeps one server up for the prefix (tests/wine_server.cmake).
find_program(BRINDLECOT_WINESERVER NAMES wineserver PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(BRINDLECOT_WINE64)
  set(BRINDLECOT_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${CMAKE_COMMAND};-E;env;WINEPREFIX=${BRINDLECOT_WINE_PREFIX};WINEDEBUG=-all;${BRINDLECOT_WINE64}")
endif()
