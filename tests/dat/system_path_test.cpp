// SPDX-License-Identifier: MIT
// Paths as the system's calls are given them: past MAX_PATH on Windows in
// the "\\?\" form, elsewhere as they stand.
#include "brindlecot_dat/system_path.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "brindlecot_dat/path_display.hpp"
#include "platform.hpp"

namespace {

using brindlecot_dat::utils::display_path;
using brindlecot_dat::utils::system_path;
using brindlecot_fixtures::kOnWindows;
using brindlecot_fixtures::utf8_path;

// Goes from UTF-8 text to a path and back, so each case compares plain strings.
std::string shown(const std::string& path) { return display_path(system_path(utf8_path(path))); }

TEST(SystemPath, PrefixedOnlyPastTheLimitOnWindows) {
  // 300 characters exceed MAX_PATH (260) by themselves, so a path holding this name is long
  // whatever folder precedes it.
  const std::string name(300, 'n');
  if (!kOnWindows) {
    // The ".." has to survive here, whereas the long Windows case below expects it resolved.
    for (const std::string& path : {"/a/" + name, "r/" + name, std::string("a/../b")}) {
      EXPECT_EQ(shown(path), path);
    }
    return;
  }
  struct Case {
    const char* what;
    std::string path;
    std::string expected;
  };
  // The relative case is made full against this folder: from C:\w, "r/nnn..." becomes
  // "\\?\C:\w\r\nnn...".
  const std::string cwd = display_path(std::filesystem::current_path());
  // Windows does not normalise a path after "\\?\", so slashes and ".." must be settled before the
  // prefix goes on.
  const Case cases[] = {
      {"short, as given", "C:\\a/b", "C:\\a/b"},
      {"short and relative, as given", "r\\x", "r\\x"},
      {"long", "C:\\a\\" + name, "\\\\?\\C:\\a\\" + name},
      {"long, forward slashes turned", "C:/a/" + name, "\\\\?\\C:\\a\\" + name},
      {"long, trailing dot kept", "C:\\a\\" + name + ".", "\\\\?\\C:\\a\\" + name + "."},
      {"long with .. resolved", "C:\\a\\..\\b\\" + name, "\\\\?\\C:\\b\\" + name},
      {"a long share", "\\\\srv\\share\\" + name, "\\\\?\\UNC\\srv\\share\\" + name},
      {"long and relative, made full", "r/" + name, "\\\\?\\" + cwd + "\\r\\" + name},
      {"already prefixed", "\\\\?\\C:\\" + name, "\\\\?\\C:\\" + name},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.path), c.expected) << c.what;
}

}  // namespace
