// SPDX-License-Identifier: MIT
// What brindlecot-zev writes to files, against what only POSIX has: never
// through a symbolic link, nothing left behind by a write cut short by
// `ulimit -f` or by a signal, and a device is never replaced.
// Skipped on Windows: symbolic links, ulimit -f, signals and devices are POSIX's
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "built_tools.hpp"
#include "output_setup.hpp"
#include "posix_child.hpp"

namespace {

using namespace brindlecot_zev_tests;
using ZevRun = ProcessRun;

TEST(ZevCatOutput, NeverThroughASymbolicLink) {
  const OutputSetup s;
  const auto link = s.out / "link";
  const auto outside = s.dir.path() / "outside";
  const auto dangling = s.out / "dangling";
  write_file(outside, to_bytes("outside"));
  std::filesystem::create_symlink(outside, link);
  std::filesystem::create_symlink(s.dir.path() / "nowhere", dangling);
  const std::string symlink =
      "is a symbolic link; not written through; use -f to replace the link itself";
  for (const auto& target : {link, dangling}) {
    const ZevRun run = run_zev({"cat", s.archive, "n:0x00000001", "-o", target.string()});
    EXPECT_EQ(run.status, 1) << target;
    EXPECT_EQ(run.err, error_line(target, symlink));
  }
  EXPECT_EQ(read_file(outside), "outside");
  EXPECT_FALSE(std::filesystem::exists(s.dir.path() / "nowhere"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // With -f: each link replaced by a file of its own and the file it
  // pointed at untouched.
  for (const auto& target : {link, dangling}) {
    const ZevRun run =
        run_zev({"cat", "--force", s.archive, "n:0x00000001", "-o", target.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(read_file(target), "one");
  }
  EXPECT_EQ(read_file(outside), "outside");
  EXPECT_FALSE(std::filesystem::exists(s.dir.path() / "nowhere"));
  EXPECT_EQ(names_in(s.out), (std::set<std::string>{"dangling", "link"}));
}

// A file grown past `ulimit -f`, and a device: the message names the file
// and says why, and nothing is left behind.
TEST(ZevCatOutput, FileSizeLimitAndDevicesLeaveNothing) {
  const OutputSetup s;
  const auto target = s.out / "big";
  const ZevRun limited =
      run_child({.program = BRINDLECOT_ZEV_PATH,
                 .args = {"cat", s.archive, "n:0x00000002", "-o", target.string()},
                 .limits = {{RLIMIT_FSIZE, 4096, 4096}}});
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.err, error_line(target, "File too large (os error 27)"));
  EXPECT_EQ(names_in(s.out), std::set<std::string>{});
  const ZevRun device = run_zev({"cat", "-f", s.archive, "n:0x00000001", "-o", "/dev/null"});
  EXPECT_EQ(device.status, 1);
  EXPECT_EQ(device.err, error_line("/dev/null", "is not a regular file; refusing to replace it"));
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
  ASSERT_GE(null_fd, 0);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t pid = start_child({.program = BRINDLECOT_ZEV_PATH,
                                   .args = {"cat", (dir.path() / "sparse.zev").string(),
                                            "n:0x00000001", "-o", (out / "f").string()},
                                   .stdout_fd = null_fd,
                                   .stderr_fd = null_fd});
    // Until the temporary file is there (or, at worst, the run is over).
    bool started = false;
    for (int k = 0; k < 20000 && !started; ++k) {
      started = !names_in(out).empty();
      if (!started) ::usleep(1000);
    }
    ASSERT_TRUE(started);
    ::kill(pid, signal_number);
    EXPECT_EQ(wait_child(pid), 128 + signal_number) << signal_number;
    EXPECT_EQ(names_in(out), std::set<std::string>{}) << signal_number;
  }
  ::close(null_fd);
}

}  // namespace
