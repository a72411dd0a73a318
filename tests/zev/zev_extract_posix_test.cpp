// SPDX-License-Identifier: MIT
// brindlecot-zev extract under what only POSIX has: `ulimit -f`, symbolic
// links, another user's rights, and the system's own words for each error.
// Skipped on Windows: ulimit -f, symbolic links and users are POSIX's
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "brindlecot_dat/memory.hpp"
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

// A DIR that cannot be made is reported with the reason it cannot, not as
// missing.
TEST(ZevExtract, ADirThatCannotBeMadeGivesTheReason) {
  const TempDir dir;
  write_file(dir.path() / "x.zev", make_archive({{"n", 1, to_bytes("one")}}).bytes());
  const std::string archive = (dir.path() / "x.zev").string();
  write_file(dir.path() / "file", to_bytes("a file"));
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  // Read and searched by anyone, written by no one but root.
  ::chmod(dir.path().c_str(), 0755);
  fs::create_directories(dir.path() / "locked");
  ::chmod((dir.path() / "locked").c_str(), 0555);
  struct Case {
    fs::path target;
    std::string reason;
    // Run as another user than root, whom no permission stops.
    bool other_user = false;
  };
  const std::vector<Case> cases = {
      {dir.path() / "file" / "sub", "Not a directory (os error 20)"},
      {dir.path() / "dangling", "File exists (os error 17)"},
      {dir.path() / "locked" / "sub", "Permission denied (os error 13)", true},
  };
  for (const Case& c : cases) {
    ChildStart start{.program = BRINDLECOT_ZEV_PATH,
                     .args = {"extract", archive, "-C", c.target.string()}};
    if (c.other_user && ::geteuid() == 0) start.user = 65534;
    const ProcessRun run = run_child(start);
    EXPECT_EQ(run.status, 1) << c.target;
    EXPECT_EQ(run.err, "brindlecot-zev: '" + c.target.string() + "': " + c.reason + "\n");
    EXPECT_EQ(run.out, "") << c.target;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "locked"));
}

// A link, or a file, where the folder of several namespaces goes (DIR/eor
// for eor/portal and eor/sound) is reported once, not once per namespace.
TEST(ZevExtract, AFolderInTheWayIsReportedOnce) {
  const TempDir dir;
  write_file(dir.path() / "x.zev", make_archive({{"eor/portal", 1, to_bytes("p")},
                                                 {"eor/sound", 1, to_bytes("s")},
                                                 {"eor/ui", 1, to_bytes("u")},
                                                 {"n", 1, to_bytes("n")}})
                                       .bytes());
  const std::string archive = (dir.path() / "x.zev").string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"link", "is a symbolic link; not followed"},
      {"file", "Not a directory (os error 20)"},
  };
  for (const auto& [what, reason] : cases) {
    const fs::path out = dir.path() / what;
    fs::create_directories(out);
    if (what == "link") {
      fs::create_directory_symlink(dir.path(), out / "eor");
    } else {
      write_file(out / "eor", to_bytes("in the way"));
    }
    const ProcessRun run = run_child(
        {.program = BRINDLECOT_ZEV_PATH, .args = {"extract", archive, "-C", out.string()}});
    EXPECT_EQ(run.status, 1) << what;
    EXPECT_EQ(run.err, "brindlecot-zev: '" + (out / "eor").string() + "': " + reason + "\n")
        << what;
    EXPECT_EQ(run.out, "extracted 1 files (1 bytes) into '" + out.string() + "'; failures: 1\n")
        << what;
  }
}

// A full file system stops the run at its first "No space left on device",
// as tar does: one message, not one for each entry left, and no manifest.
// The file system is a small tmpfs mounted in a namespace of the test's own
// (skipped where the system gives none).
TEST(ZevExtract, AFullFileSystemStopsAtTheFirstFailure) {
  constexpr std::uint32_t kEntries = 20;
  std::vector<Entry> entries;
  for (std::uint32_t i = 1; i <= kEntries; ++i) {
    entries.push_back({"n", i, to_bytes(std::string(65536, static_cast<char>('a' + i)))});
  }
  const TempDir dir;
  write_file(dir.path() / "x.zev", make_archive(entries).bytes());
  const fs::path mounted = dir.path() / "small";
  fs::create_directory(mounted);
  const std::string out = (mounted / "out").string();
  const std::string script =
      "mount -t tmpfs -o size=256k tmpfs \"$1\" || exit 77; \"$2\" extract -j 1 \"$3\" -C \"$4\"; "
      "status=$?; ls -A \"$4\" \"$4/n\" >&2; exit $status";
  const ProcessRun run = run_child(
      {.program = "/usr/bin/unshare",
       .args = {"--user", "--map-root-user", "--mount", "sh", "-c", script, "sh", mounted.string(),
                BRINDLECOT_ZEV_PATH, (dir.path() / "x.zev").string(), out}});
  if (run.status == 77 || run.status == 127 || run.status == 126) {
    GTEST_SKIP() << "no tmpfs of our own: " << run.err;
  }
  EXPECT_EQ(run.status, 1) << run.err;
  // In key order on one thread: the first file that does not fit is next.
  unsigned written = 0;
  const std::string_view said = "extracted ";
  ASSERT_TRUE(run.out.starts_with(said)) << run.out;
  ASSERT_EQ(
      std::from_chars(run.out.data() + said.size(), run.out.data() + run.out.size(), written).ec,
      std::errc())
      << run.out;
  ASSERT_LT(written, kEntries);
  EXPECT_EQ(run.out, fmt::format("extracted {} files ({} bytes) into '{}'; failures: 1\n", written,
                                 65536 * written, out));
  std::string listed = "n\n";
  for (unsigned i = 1; i <= written; ++i) listed += fmt::format("0x{:08X}\n", i);
  EXPECT_EQ(run.err, fmt::format("brindlecot-zev: '{}/n/0x{:08X}': No space left on device (os "
                                 "error 28)\n{}:\nn\n\n{}/n:\n{}",
                                 out, written + 1, out, out, listed.substr(2)));
}

// An entry larger than the address space the process may have is written
// as it is read, never held whole.
TEST(ZevExtract, ALargeEntryIsWrittenAsItIsRead) {
  if (brindlecot_dat::utils::kUnderAsan) GTEST_SKIP() << "ASan reserves more address space";
  constexpr std::uint32_t kSize = std::uint32_t{320} << 20U;
  ArchiveImage image = forge_archive({{"n", 1, zero_frame(kSize)}});
  image.entries[0].flags = 0x01;
  image.entries[0].size = kSize;
  const TempDir dir;
  write_file(dir.path() / "big.zev", image.bytes());
  const fs::path out = dir.path() / "out";
  constexpr rlim_t kLimit = rlim_t{256} << 20U;
  const ProcessRun run = run_child(
      {.program = BRINDLECOT_ZEV_PATH,
       .args = {"extract", "-j", "1", (dir.path() / "big.zev").string(), "-C", out.string()},
       .limits = {{RLIMIT_AS, kLimit, kLimit}}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const fs::path file = out / "n" / "0x00000001";
  ASSERT_EQ(fs::file_size(file), kSize);
  std::ifstream in(file, std::ios::binary);
  std::vector<char> piece(1 << 20);
  std::uint64_t zeros = 0;
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    const auto got = static_cast<std::size_t>(in.gcount());
    zeros += static_cast<std::uint64_t>(
        std::count(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got), '\0'));
  }
  EXPECT_EQ(zeros, kSize);
}

}  // namespace
