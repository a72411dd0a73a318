// SPDX-License-Identifier: MIT
// The shell patterns extract selects keys with: the same answers from the
// system's fnmatch and from the tools' own matcher where there is none.
#include <string>

#include <gtest/gtest.h>

#include "system.hpp"

namespace {

struct Case {
  std::string pattern;
  std::string text;
  bool matches;
};

TEST(Pattern, MatchesAsFnmatchWithoutFlags) {
  const Case cases[] = {
      {"eor/ui:0x06000001", "eor/ui:0x06000001", true},
      {"eor/ui:0x06000001", "eor/ui:0x06000002", false},
      {"eor/*", "eor/portal:0x0E000007", true},
      {"*", "", true},
      {"*:0x0A000001", "eor/sound/deep:0x0A000001", true},
      {"eor/u*", "eor/sound:0x0A000001", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyyd", false},
      {"0x0?00000?", "0x0E000007", true},
      {"?", "", false},
      {"[ps]*", "portal", true},
      {"[ps]*", "ui", false},
      {"[!ps]*", "ui", true},
      {"[^ps]*", "portal", false},
      {"[a-f]x", "cx", true},
      {"[a-f]x", "gx", false},
      {"[]]", "]", true},
      {"[[:digit:]]", "7", true},
      {"[[:upper:]]", "a", false},
      {"[ab", "[ab", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a\\?c", "abc", false},
      {"*.bin", ".hidden.bin", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(brindlecot_tools::matches_pattern(c.pattern, c.text), c.matches)
        << "pattern '" << c.pattern << "' against '" << c.text << "'";
  }
}

}  // namespace
