// SPDX-License-Identifier: MIT
// What the tools print that differs by platform, for the tests'
// expectations: each text is written once, for each platform in its own
// file (platform_text_posix.cpp, platform_text_windows.cpp).
#pragma once

#include <string>
#include <string_view>

namespace brindlecot_fixtures {

// Set by the build: 1 in a build for Windows, 0 elsewhere.
inline constexpr bool kOnWindows = BRINDLECOT_FIXTURES_ON_WINDOWS != 0;

// The separator the tools put between a folder and a name they found in it.
inline constexpr char kPathSeparator = kOnWindows ? '\\' : '/';

// `dir`, the separator, then `name`, as the tools show a file they found.
inline std::string in_folder(std::string_view dir, std::string_view name) {
  std::string path(dir);
  path += kPathSeparator;
  path += name;
  return path;
}

// "{message} (os error {code})" for opening a file that does not exist.
std::string missing_file_error();

}  // namespace brindlecot_fixtures
