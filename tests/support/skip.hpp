// SPDX-License-Identifier: MIT
// Tests of what only POSIX has are skipped on Windows, with the reason for
// each kind worded once here.
#pragma once

#include <gtest/gtest.h>

#include "platform.hpp"

// Ends the test as skipped in a build for Windows; elsewhere does nothing.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): GTEST_SKIP returns from the test itself
#define BRINDLECOT_SKIP_ON_WINDOWS(reason)  \
  if (!::brindlecot_fixtures::kOnWindows) { \
  } else                                    \
    GTEST_SKIP() << (reason)

namespace brindlecot_fixtures::posix_only {

inline constexpr const char* kResourceLimits = "resource limits (setrlimit) are a POSIX facility";
inline constexpr const char* kFifos = "FIFOs are a POSIX facility";
inline constexpr const char* kSignals = "signals are a POSIX facility";
inline constexpr const char* kFileModes =
    "file modes and other users' identities are POSIX's; Windows has access control lists";
inline constexpr const char* kSymlinks =
    "symbolic links need a privilege on Windows, and its links behave otherwise";
inline constexpr const char* kDevices = "/dev/full, /dev/null and /proc are Linux's";
inline constexpr const char* kNonUtf8 =
    "Windows arguments and file names are UTF-16: bytes that are not UTF-8 have no form there";
inline constexpr const char* kShell = "the README's steps are POSIX shell lines";
inline constexpr const char* kReadmeSeparator =
    "the README shows paths as POSIX systems join them, with '/'";
inline constexpr const char* kDescriptors =
    "pipes and descriptors handed to the child are POSIX's in these tests";

}  // namespace brindlecot_fixtures::posix_only
