// SPDX-License-Identifier: MIT
// brindlecot-zev extract under what only POSIX has: `ulimit -f`.
// Skipped on Windows: ulimit -f is POSIX's
#include <sys/resource.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "posix_child.hpp"

namespace {

using namespace brindlecot_fixtures;
namespace fs = std::filesystem;

// A file cut short by `ulimit -f` is an error for that file alone, and no
// temporary file is left anywhere under DIR.
TEST(ZevExtract, FileSizeLimitLeavesNoTemporaryFile) {
  const TempDir dir;
  const std::string big(50000, 'b');
  write_file(dir.path() / "x.zev",
             make_archive({{"n", 1, to_bytes("small")}, {"n", 2, to_bytes(big), true}}).bytes());
  const fs::path out = dir.path() / "out";
  const ProcessRun run =
      run_child({.program = BRINDLECOT_ZEV_PATH,
                 .args = {"extract", (dir.path() / "x.zev").string(), "-C", out.string()},
                 .limits = {{RLIMIT_FSIZE, 8192, 8192}}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "brindlecot-zev: '" + out.string() + "/n/0x00000002': File too large (os error 27)\n");
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (!e.is_directory()) files.insert(fs::relative(e.path(), out).string());
  }
  EXPECT_EQ(files, (std::set<std::string>{".zev-manifest.json", "n/0x00000001"}));
}

}  // namespace
