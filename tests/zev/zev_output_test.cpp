// SPDX-License-Identifier: MIT
// What brindlecot-zev writes to files, through the built executable: a file
// is written whole or not at all, never over what it reads, never through a
// symbolic link, never over an existing file without -f.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "built_tools.hpp"
#include "output_setup.hpp"
#include "platform.hpp"

namespace {

using namespace brindlecot_fixtures;
using namespace brindlecot_zev_tests;
using ZevRun = ProcessRun;

TEST(ZevCatOutput, NeverOverWhatItReads) {
  const OutputSetup s;
  const std::string before = s.bytes_of_archive();
  // The archive itself, with and without -f, and through a hard link.
  const std::filesystem::path hard = s.out / "hard.zev";
  std::filesystem::create_hard_link(s.archive, hard);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"cat", s.archive, "n:0x00000001", "-o", s.archive},
           {"cat", "-f", s.archive, "n:0x00000001", "-o", s.archive},
           {"cat", "-f", s.archive, "n:0x00000001", "-o", hard.string()},
           {"cat", "-f", s.dir.path().string(), "n:0x00000001", "-o", s.archive}}) {
    const ZevRun run = run_zev(args);
    EXPECT_EQ(run.status, 1) << args.back();
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              error_line(args.back(), "is a file this command reads; refusing to replace it"));
    EXPECT_EQ(s.bytes_of_archive(), before);
  }
  EXPECT_EQ(names_in(s.dir.path()), (std::set<std::string>{"out", "x.zev"}));
  EXPECT_EQ(names_in(s.out), (std::set<std::string>{"hard.zev"}));
}

TEST(ZevCatOutput, ExistingFilesOnlyWithForce) {
  const OutputSetup s;
  const auto file = s.out / "file";
  write_file(file, to_bytes("old"));
  const ZevRun refused = run_zev({"cat", s.archive, "n:0x00000001", "-o", file.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, error_line(file, "already exists; use -f to overwrite"));
  EXPECT_EQ(read_file(file), "old");
  const ZevRun forced = run_zev({"cat", "--force", s.archive, "n:0x00000001", "-o", file.string()});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.err, "");
  EXPECT_EQ(read_file(file), "one");
  EXPECT_EQ(names_in(s.out), (std::set<std::string>{"file"}));
}

// A directory, a folder that is not there: the message names the file and
// says why, and nothing is left behind.
TEST(ZevCatOutput, FailuresLeaveNothing) {
  const OutputSetup s;
  const auto target = s.out / "big";
  struct Case {
    std::filesystem::path target;
    std::string reason;
  } const cases[] = {
      {s.out, folder_as_output_error()},
      {s.out.string() + "/", folder_as_output_error()},
      {s.out / "missing" / "file", missing_file_error()},
  };
  for (const Case& c : cases) {
    const ZevRun run = run_zev({"cat", "-f", s.archive, "n:0x00000001", "-o", c.target.string()});
    EXPECT_EQ(run.status, 1) << c.target;
    EXPECT_EQ(run.err, error_line(c.target, c.reason));
  }
  EXPECT_EQ(names_in(s.out), std::set<std::string>{});
  // Unlimited, the same command writes the whole entry.
  const ZevRun run = run_zev({"cat", s.archive, "n:0x00000002", "-o", target.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(target), kBig);
  EXPECT_EQ(names_in(s.out), std::set<std::string>{"big"});
}

}  // namespace
