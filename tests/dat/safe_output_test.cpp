// SPDX-License-Identifier: MIT
// The library's safe output in its own words: each refusal, and each
// failure of the system, names why and leaves the target as it was with
// nothing beside it; a file is replaced only with force, and only whole.
#include "brindlecot_dat/safe_output.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "platform.hpp"

namespace {

using brindlecot_dat::OutputRefusal;
using brindlecot_dat::utils::FileIdentity;
using brindlecot_dat::utils::identity_of;
using brindlecot_dat::utils::OutputRules;
using brindlecot_dat::utils::SafeOutput;
using brindlecot_dat::utils::write_file_whole;
using namespace brindlecot_fixtures;

TEST(SafeOutput, EachRefusalSaysWhyAndLeavesTheTarget) {
  const TempDir dir;
  const auto read = dir.write("read", to_bytes("being read"));
  const auto existing = dir.write("existing", to_bytes("someone's"));
  const auto folder = dir.path() / "folder";
  std::filesystem::create_directory(folder);
  const std::vector<FileIdentity> inputs{*identity_of(read)};
  const struct {
    std::filesystem::path target;
    bool force;
    std::optional<OutputRefusal> refusal;
    std::string message;
  } cases[] = {
      {existing, false, OutputRefusal::kExists, "already exists"},
      {read, false, OutputRefusal::kBeingRead, "is a file being read; refusing to replace it"},
      {read, true, OutputRefusal::kBeingRead, "is a file being read; refusing to replace it"},
      {folder, true, std::nullopt, folder_as_output_error()},
      {folder.string() + "/", true, std::nullopt, folder_as_output_error()},
      {dir.path() / "missing" / "file", true, std::nullopt, missing_file_error()},
  };
  for (const auto& c : cases) {
    const auto written = write_file_whole(c.target, "new", {c.force, inputs});
    ASSERT_FALSE(written) << c.target;
    EXPECT_EQ(written.error().refusal(), c.refusal) << c.target;
    EXPECT_EQ(written.error().message(), c.message) << c.target;
  }
  EXPECT_EQ(read_file(read), "being read");
  EXPECT_EQ(read_file(existing), "someone's");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"existing", "folder", "read"}));
  EXPECT_EQ(names_in(folder), std::set<std::string>{});
}

// The target keeps its bytes until commit(); an output given up before it
// leaves the target and no temporary file, and with force a commit puts
// every byte written in its place.
TEST(SafeOutput, ReplacesOnlyWholeAndOnlyAtCommit) {
  const TempDir dir;
  const auto target = dir.write("target", to_bytes("old"));
  const OutputRules force{.force = true};
  {
    auto output = SafeOutput::create(target, force);
    ASSERT_TRUE(output) << output.error().message();
    ASSERT_TRUE(output->write("given up"));
    EXPECT_EQ(names_in(dir.path()).size(), 2U);
  }
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"target"});
  auto output = SafeOutput::create(target, force);
  ASSERT_TRUE(output) << output.error().message();
  ASSERT_TRUE(output->write("first, "));
  ASSERT_TRUE(output->write("second"));
  EXPECT_EQ(read_file(target), "old");
  ASSERT_TRUE(output->commit());
  EXPECT_EQ(read_file(target), "first, second");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"target"});
  // Done with: the object takes no more.
  EXPECT_FALSE(output->write("late"));
  EXPECT_EQ(read_file(target), "first, second");
}

}  // namespace
