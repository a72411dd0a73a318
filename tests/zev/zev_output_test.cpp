// SPDX-License-Identifier: MIT
// What brindlecot-zev writes to files, through the built executable: a file
// is written whole or not at all, never over what it reads, never through a
// symbolic link, never over an existing file without -f.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "zev_run.hpp"

namespace {

using namespace brindlecot_fixtures;
using brindlecot_zev_tests::names_in;
using brindlecot_zev_tests::run_zev;
using brindlecot_zev_tests::slurp;
using brindlecot_zev_tests::ZevRun;

const std::string kBig(100000, 'b');

// One archive with a small and a large entry, and an empty folder for output.
struct OutputSetup {
  TempDir dir;
  std::string archive = (dir.path() / "x.zev").string();
  std::filesystem::path out = dir.path() / "out";
  OutputSetup() {
    dir.write("x.zev",
              make_archive({{"n", 1, to_bytes("one")}, {"n", 2, to_bytes(kBig), true}}).bytes());
    std::filesystem::create_directory(out);
  }
  std::string bytes_of_archive() const { return slurp(archive); }
};

std::string error_line(const std::filesystem::path& file, const std::string& reason) {
  return "brindlecot-zev: '" + file.string() + "': " + reason + "\n";
}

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

TEST(ZevCatOutput, ExistingFilesAndLinks) {
  const OutputSetup s;
  const auto file = s.out / "file";
  const auto link = s.out / "link";
  const auto outside = s.dir.path() / "outside";
  const auto dangling = s.out / "dangling";
  write_file(file, to_bytes("old"));
  write_file(outside, to_bytes("outside"));
  std::filesystem::create_symlink(outside, link);
  std::filesystem::create_symlink(s.dir.path() / "nowhere", dangling);
  const std::string exists = "already exists; use -f to overwrite";
  const std::string symlink =
      "is a symbolic link; not written through; use -f to replace the link itself";
  for (const auto& [target, reason] :
       {std::pair{file, exists}, std::pair{link, symlink}, std::pair{dangling, symlink}}) {
    const ZevRun run = run_zev({"cat", s.archive, "n:0x00000001", "-o", target.string()});
    EXPECT_EQ(run.status, 1) << target;
    EXPECT_EQ(run.err, error_line(target, reason));
  }
  EXPECT_EQ(slurp(file), "old");
  EXPECT_EQ(slurp(outside), "outside");
  EXPECT_FALSE(std::filesystem::exists(s.dir.path() / "nowhere"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // With -f: the file replaced, each link replaced by a file of its own and
  // the file it pointed at untouched.
  for (const auto& target : {file, link, dangling}) {
    const ZevRun run =
        run_zev({"cat", "--force", s.archive, "n:0x00000001", "-o", target.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(slurp(target), "one");
  }
  EXPECT_EQ(slurp(outside), "outside");
  EXPECT_FALSE(std::filesystem::exists(s.dir.path() / "nowhere"));
  EXPECT_EQ(names_in(s.out), (std::set<std::string>{"dangling", "file", "link"}));
}

// A file grown past `ulimit -f`, a directory, a folder that is not there:
// the message names the file and says why, and nothing is left behind.
TEST(ZevCatOutput, FailuresLeaveNothing) {
  const OutputSetup s;
  const auto target = s.out / "big";
  const ZevRun limited =
      run_zev({"cat", s.archive, "n:0x00000002", "-o", target.string()}, {{RLIMIT_FSIZE, 4096}});
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.err, error_line(target, "File too large (os error 27)"));
  EXPECT_EQ(names_in(s.out), std::set<std::string>{});

  struct Case {
    std::filesystem::path target;
    std::string reason;
  } const cases[] = {
      {s.out, "Is a directory (os error 21)"},
      {s.out.string() + "/", "Is a directory (os error 21)"},
      {s.out / "missing" / "file", "No such file or directory (os error 2)"},
      {"/dev/null", "is not a regular file; refusing to replace it"},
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
  EXPECT_EQ(slurp(target), kBig);
  EXPECT_EQ(names_in(s.out), std::set<std::string>{"big"});
}

// A signal while the temporary file is being written removes it, and the
// signal then ends the process as it would have. The file is started
// before the entry is read, and the entry is 256 MiB of a sparse archive,
// so the signal comes while the temporary file is there.
TEST(ZevCatOutput, SignalsRemoveTheTemporaryFile) {
  const TempDir dir;
  constexpr std::uint32_t kSize = 1U << 28;
  ArchiveImage image = make_archive({{"n", 1, to_bytes("x")}});
  // The entry's bytes follow the index, a hole: the file is sparse.
  const std::uint64_t end = image.index_position() + 60;
  image.entries[0].offset = end;
  image.entries[0].size = kSize;
  image.entries[0].comp_size = kSize;
  write_file(dir.path() / "sparse.zev", image.bytes());
  std::filesystem::resize_file(dir.path() / "sparse.zev", end + kSize);
  const auto out = dir.path() / "out";
  std::filesystem::create_directory(out);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t pid = brindlecot_zev_tests::start_zev(
        {"cat", (dir.path() / "sparse.zev").string(), "n:0x00000001", "-o", (out / "f").string()},
        null_fd, null_fd);
    // Until the temporary file is there (or, at worst, the run is over).
    bool started = false;
    for (int k = 0; k < 20000 && !started; ++k) {
      started = !names_in(out).empty();
      if (!started) ::usleep(1000);
    }
    ASSERT_TRUE(started);
    ::kill(pid, signal_number);
    EXPECT_EQ(brindlecot_zev_tests::wait_zev(pid), 128 + signal_number) << signal_number;
    EXPECT_EQ(names_in(out), std::set<std::string>{}) << signal_number;
  }
  ::close(null_fd);
}

}  // namespace
