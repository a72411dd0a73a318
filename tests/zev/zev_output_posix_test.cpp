// SPDX-License-Identifier: MIT
// What brindlecot-zev writes to files, against what only POSIX has: never
// through a symbolic link, nothing left behind by a write cut short by
// `ulimit -f` or by a signal, a device is never replaced, and -o - or
// /dev/stdout is standard output, a pipe or a file.
// Skipped on Windows: symbolic links, ulimit -f, signals, devices and /dev/stdout are POSIX's
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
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

// A run with standard output on a pipe: its status, what came through the
// pipe, and standard error.
struct PipedRun {
  int status;
  std::string out;
  std::string err;
};

PipedRun run_piped(const std::vector<std::string>& args) {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // What the tests write stays well within a pipe's buffer.
  const ZevRun run = run_child({.program = BRINDLECOT_ZEV_PATH, .args = args, .stdout_fd = fds[1]});
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n = 0; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  return {run.status, out, run.err};
}

// -o - and -o /dev/stdout write to standard output, as zstd does, whether it
// is a pipe or a file, with -f or not, for every command that takes -o; a
// link to standard output is standard output too, and none is replaced.
TEST(ZevStandardOutput, DashAndDevStdoutAreStandardOutput) {
  const OutputSetup s;
  const std::string demo = std::string(BRINDLECOT_SOURCE_DIR) + "/examples/demo";
  const std::filesystem::path folder = s.dir.path() / "folder";
  std::filesystem::create_directories(folder / "n");
  write_file(folder / "n" / "0x00000001", to_bytes("packed"));
  const auto document = s.dir.path() / "table.json";
  ASSERT_EQ(run_zev({"decode", demo, "-o", document.string()}).status, 0);
  const auto packed = s.dir.path() / "packed.zev";
  ASSERT_EQ(run_zev({"pack", folder.string(), "-o", packed.string()}).status, 0);
  const auto link = s.out / "link";
  std::filesystem::create_symlink("/dev/stdout", link);
  struct Case {
    std::vector<std::string> args;
    // The bytes the command gives without -o, or pack's archive; and its
    // messages (encode's warning of the demo's pose without texts).
    std::string bytes;
    std::string err;
  };
  std::vector<Case> cases;
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"cat", s.archive, "n:0x00000001"}, {"decode", demo}, {"encode", document.string()}}) {
    const ZevRun without_o = run_zev(args);
    ASSERT_EQ(without_o.status, 0) << args[0] << without_o.err;
    cases.push_back({args, without_o.out, without_o.err});
  }
  cases.push_back({{"pack", folder.string()}, read_file(packed), ""});
  for (const Case& c : cases) {
    for (const std::string& target : std::vector<std::string>{"-", "/dev/stdout", link.string()}) {
      for (const bool force : {false, true}) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", target});
        if (force) args.emplace_back("-f");
        const std::string what = args[0] + " -o " + target + (force ? " -f" : "");
        // The pack's report goes to standard error, its archive being the output.
        const std::string err =
            args[0] == "pack" ? target + ": namespaces: 1, entries: 1, compressed: 0, size: " +
                                    std::to_string(c.bytes.size()) + " bytes\n"
                              : c.err;
        const PipedRun piped = run_piped(args);
        EXPECT_EQ(piped.status, 0) << what << piped.err;
        EXPECT_EQ(piped.err, err) << what;
        EXPECT_EQ(piped.out, c.bytes) << what;
        const ZevRun to_file = run_zev(args);
        EXPECT_EQ(to_file.status, 0) << what << to_file.err;
        EXPECT_EQ(to_file.err, err) << what;
        EXPECT_EQ(to_file.out, c.bytes) << what;
      }
    }
  }
  EXPECT_TRUE(std::filesystem::is_symlink("/dev/stdout"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(names_in(s.out), std::set<std::string>{"link"});
}

// A link to a device or to another standard stream is never replaced, -f
// or not: such a link is the system's name of it.
TEST(ZevStandardOutput, LinksToDevicesAndStreamsAreNeverReplaced) {
  const OutputSetup s;
  const auto to_null = s.out / "null";
  const auto to_stderr = s.out / "stderr";
  std::filesystem::create_symlink("/dev/null", to_null);
  std::filesystem::create_symlink("/dev/stderr", to_stderr);
  const std::string reason =
      "is a symbolic link to a device, a pipe or a standard stream; refusing to replace it";
  for (const auto& target : {to_null, to_stderr}) {
    for (const bool force : {false, true}) {
      std::vector<std::string> args{"cat", s.archive, "n:0x00000001", "-o", target.string()};
      if (force) args.emplace_back("-f");
      const ZevRun run = run_zev(args);
      EXPECT_EQ(run.status, 1) << target << force;
      EXPECT_EQ(run.err, error_line(target, reason)) << target << force;
      EXPECT_TRUE(std::filesystem::is_symlink(target)) << target;
    }
  }
  EXPECT_EQ(names_in(s.out), (std::set<std::string>{"null", "stderr"}));
}

}  // namespace
