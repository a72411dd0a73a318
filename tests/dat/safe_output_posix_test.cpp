// SPDX-License-Identifier: MIT
// The library's safe output against what only POSIX gives a test: symbolic
// links, never written through, and a device, never replaced.
// Skipped on Windows: symbolic links need a privilege there, and /dev/null is POSIX's
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "brindlecot_dat/safe_output.hpp"

namespace {

using brindlecot_dat::OutputRefusal;
using brindlecot_dat::utils::OutputRules;
using brindlecot_dat::utils::write_file_whole;
using namespace brindlecot_fixtures;

TEST(SafeOutput, NeverThroughALinkNorOverADevice) {
  const TempDir dir;
  const auto outside = dir.write("outside", to_bytes("outside"));
  const auto link = dir.path() / "link";
  std::filesystem::create_symlink(outside, link);
  const struct {
    std::filesystem::path target;
    OutputRules rules;
    OutputRefusal refusal;
    std::string message;
  } cases[] = {
      {link, {}, OutputRefusal::kSymbolicLink, "is a symbolic link; not written through"},
      {link,
       {.force = true, .replace_links = false},
       OutputRefusal::kLinkKept,
       "is a symbolic link; refusing to replace it"},
      {"/dev/null",
       {.force = true},
       OutputRefusal::kNotRegularFile,
       "is not a regular file; refusing to replace it"},
  };
  for (const auto& c : cases) {
    const auto written = write_file_whole(c.target, "new", c.rules);
    ASSERT_FALSE(written) << c.target;
    EXPECT_EQ(written.error().refusal(), c.refusal) << c.target;
    EXPECT_EQ(written.error().message(), c.message) << c.target;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // With force the link itself is replaced, and what it pointed at is not.
  ASSERT_TRUE(write_file_whole(link, "new", {.force = true}));
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(link), "new");
  EXPECT_EQ(read_file(outside), "outside");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"link", "outside"}));
}

}  // namespace
