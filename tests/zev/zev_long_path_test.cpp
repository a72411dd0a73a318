// SPDX-License-Identifier: MIT
// Paths longer than Windows' MAX_PATH (260) are read, listed, walked and
// written like any other, on every system.
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "built_tools.hpp"

namespace {

using namespace brindlecot_fixtures;
namespace fs = std::filesystem;

TEST(ZevLongPaths, ExtractPackListAndCheckPastMaxPath) {
  // Three folders of 100 characters: every path under them is past 300.
  const std::string long_folders =
      std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c');
  const std::string label = "eor/portal";
  const TempDir sandbox;
  write_file(sandbox.path() / "in.zev",
             make_archive({{label, 7, to_bytes("long")}, {"short", 8, to_bytes("s")}}).bytes());
  const std::string in = (sandbox.path() / "in.zev").string();
  // Made by extract, whose folders are made past the limit too.
  const std::string tree = (sandbox.path() / "t").string() + "/" + long_folders;
  const std::string deep = (sandbox.path() / "o").string() + "/" + long_folders;
  for (const std::string& to : {tree, deep + "/x"}) {
    const ProcessRun extracted = run_zev({"extract", in, "-C", to});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
  }
  // The walk and the reads of pack, and its write, all in long paths.
  const std::string packed = deep + "/re.zev";
  const ProcessRun pack = run_zev({"pack", tree, "-o", packed});
  ASSERT_EQ(pack.status, 0) << pack.err;
  // The archive read at its long path and found by a scan of its folder.
  const ProcessRun original = run_zev({"ls", in});
  ASSERT_EQ(original.status, 0) << original.err;
  const ProcessRun listed = run_zev({"ls", packed});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const ProcessRun scanned = run_zev({"ls", deep});
  ASSERT_EQ(scanned.status, 0) << scanned.err;
  const ProcessRun cat = run_zev({"cat", deep, label + ":0x00000007"});
  EXPECT_EQ(cat.status, 0) << cat.err;
  EXPECT_EQ(cat.out, "long");
  const ProcessRun check = run_zev({"check", deep});
  EXPECT_EQ(check.status, 0) << check.err;
  // Same entries in both: the archive column aside, each line matches.
  const auto without_archive = [](std::string text, const std::string& path) {
    for (std::size_t at; (at = text.find(path)) != std::string::npos;) text.erase(at, path.size());
    return text;
  };
  EXPECT_EQ(without_archive(listed.out, packed), without_archive(original.out, in));
}

}  // namespace
