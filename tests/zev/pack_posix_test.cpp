// SPDX-License-Identifier: MIT
// `brindlecot-zev pack` against what only POSIX has: symbolic links and
// FIFOs among its inputs and as its output, a file another user cannot
// read, a write cut short by `ulimit -f`, and a folder swapped for a link while
// pack runs.
// Skipped on Windows: symbolic links, FIFOs, file modes and ulimit -f are POSIX's
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "brindlecot_dat/archive.hpp"
#include "built_tools.hpp"
#include "pack_fixture.hpp"
#include "posix_child.hpp"

namespace {

using namespace brindlecot_fixtures;
using namespace brindlecot_pack_tests;

// What pack reads only as regular files and folders: its whole refusal, and
// no output at all.
TEST(ZevPack, RefusesLinksAndFifos) {
  const struct {
    const char* what;
    void (*set_up)(const fs::path& dir);
    const char* file;
    const char* reason;
  } cases[] = {
      {"a symbolic link",
       [](const fs::path& d) {
         put(d / "n/0x00000001", {});
         fs::create_symlink("0x00000001", d / "n/0x00000002");
       },
       "n/0x00000002", "a symbolic link: pack reads only regular files and folders"},
      {"a FIFO",
       [](const fs::path& d) {
         fs::create_directories(d / "n");
         ASSERT_EQ(::mkfifo((d / "n/0x00000001").c_str(), 0644), 0);
       },
       "n/0x00000001", "not a regular file: pack reads only regular files and folders"},
  };
  for (const auto& c : cases) {
    const TempDir tmp;
    const fs::path dir = tmp.path() / "in";
    fs::create_directories(dir);
    c.set_up(dir);
    const auto out = tmp.path() / "out.zev";
    const ProcessRun run = run_zev({"pack", dir.string(), "-o", out.string()});
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.err, message(dir / c.file, c.reason)) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"in"}) << c.what;
  }
}

// As another user than root, whom no permission stops.
TEST(ZevPack, RefusesAFileItCannotRead) {
  const TempDir tmp;
  ::chmod(tmp.path().c_str(), 0777);
  const fs::path dir = tmp.path() / "in";
  put(dir / "n/0x00000001", to_bytes("secret"));
  fs::permissions(dir, fs::perms::all);
  fs::permissions(dir / "n", fs::perms::all);
  fs::permissions(dir / "n/0x00000001", fs::perms::none);
  const auto out = tmp.path() / "out.zev";
  ChildStart start{.program = BRINDLECOT_ZEV_PATH,
                   .args = {"pack", dir.string(), "-o", out.string()}};
  if (::geteuid() == 0) start.user = 65534;
  const ProcessRun run = run_child(start);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, message(dir / "n/0x00000001", "Permission denied (os error 13)"));
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"in"});
}

// Never through a symbolic link: refused, and with -f the link itself is
// replaced while the file it named stays as it was.
TEST(ZevPack, NeverWritesThroughASymbolicLink) {
  const Folder f;
  const auto link = f.tmp.path() / "link.zev";
  const auto target = f.tmp.path() / "target";
  write_file(target, to_bytes("target"));
  fs::create_symlink(target, link);
  const ProcessRun through = run_zev({"pack", f.dir.string(), "-o", link.string()});
  EXPECT_EQ(through.status, 1);
  EXPECT_EQ(through.err,
            message(link,
                    "is a symbolic link; not written through; use -f to replace the link "
                    "itself"));
  const ProcessRun replaced = run_zev({"pack", "-f", f.dir.string(), "-o", link.string()});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(labels_of(link).size(), 4U);
  EXPECT_EQ(read_file(target), "target");
  EXPECT_EQ(names_in(f.tmp.path()), (std::set<std::string>{"in", "link.zev", "target"}));
}

// Past `ulimit -f` the write fails with EFBIG (SIGXFSZ is ignored): the
// message names OUT and the reason, and neither OUT nor a temporary file
// is left.
TEST(ZevPack, AFailedWriteLeavesNoFile) {
  // Smaller than the writer's buffer, the failure comes when the index is
  // written; larger, when the entry is; the same for an entry streamed by
  // the writing thread (the size above which a file is streamed forced to 0).
  for (const auto& [size, stream_above] : std::vector<std::pair<std::size_t, std::string>>{
           {200'000, ""}, {3'000'000, ""}, {200'000, "0"}, {3'000'000, "0"}}) {
    const TempDir tmp;
    const fs::path dir = tmp.path() / "in";
    Bytes noise(size);
    std::mt19937 random(9);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
    put(dir / "n/0x00000001", noise);
    const fs::path out_dir = tmp.path() / "out";
    fs::create_directories(out_dir);
    const fs::path out = out_dir / "x.zev";
    const ProcessRun run = run_child(
        {.program = BRINDLECOT_ZEV_PATH,
         .args = {"pack", dir.string(), "-o", out.string()},
         .env = stream_above.empty()
                    ? std::map<std::string, std::string>{}
                    : std::map<std::string, std::string>{{"BRINDLECOT_ZEV_PACK_STREAM_ABOVE",
                                                          stream_above}},
         .limits = {{RLIMIT_FSIZE, 65536, 65536}}});
    EXPECT_EQ(run.status, 1) << size;
    EXPECT_EQ(run.err, message(out, "File too large (os error 27)")) << size;
    EXPECT_EQ(run.out, "") << size;
    EXPECT_TRUE(names_in(out_dir).empty()) << size;
  }
}

// A file of the largest entry size, 4 GiB - 1 (sparse: it takes no disk),
// packs within 256 MiB of memory: read, compressed and written in pieces,
// never held whole. The peak is the child's own (the test starts no other).
TEST(ZevPack, TheLargestEntryPacksInBoundedMemory) {
  const TempDir tmp;
  const fs::path dir = tmp.path() / "in";
  put(dir / "n/0x00000002", to_bytes("small"));
  const fs::path big = dir / "n/0x00000001";
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 0xFFFF'FFFF), 0);
    ::close(fd);
  }
  const fs::path out = tmp.path() / "x.zev";
  // Level 1 on zeros takes a few seconds.
  const ProcessRun run =
      run_child({.program = BRINDLECOT_ZEV_PATH,
                 .args = {"pack", dir.string(), "-o", out.string(), "-l", "1", "-j", "2"}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, fmt::format("{}: namespaces: 1, entries: 2, compressed: 1, size: {} bytes\n",
                                 out.string(), fs::file_size(out)));
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 256L * 1024) << "peak KiB";  // in KiB on Linux
  // The entry reads back as the file's zeros: its size, and a frame.
  auto reader = brindlecot_dat::archive::ZevReader::open(out);
  ASSERT_TRUE(reader);
  const auto found = (*reader)->find_by_key({"n", 1});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->entry.size, 0xFFFF'FFFFU);
  EXPECT_EQ(found->entry.flags, brindlecot_dat::archive::ZevEntry::kFlagCompressed);
}

// A folder inside DIR swapped for a link to a folder outside, at moments
// all through a pack whose last file lies in that folder: the walk refuses
// the link, or the read finds it in the folder's place and refuses it, or
// the read came first; never is the file outside read.
TEST(ZevPackSwap, AFolderSwappedForALinkIsNeverFollowed) {
  const TempDir sandbox;
  // Files that take pack a while to compress come first in key order; the
  // file in the folder that is swapped is read last.
  std::mt19937 random(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same data every run
  for (int i = 1; i <= 2; ++i) {
    std::string text(1 << 20, ' ');
    for (char& c : text) c = static_cast<char>('a' + random() % 26);
    put(sandbox.path() / "template" / "a" / fmt::format("0x{:08X}", i), to_bytes(text));
  }
  put(sandbox.path() / "template" / "s" / "x" / "0x00000001", to_bytes("inside"));
  put(sandbox.path() / "outside" / "0x00000001", to_bytes("OUTSIDE"));
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  std::uniform_int_distribution<useconds_t> moment(0, 400'000);
  int refused = 0;
  for (int run = 0; run < 8; ++run) {
    const fs::path dir = sandbox.path() / fmt::format("dir{}", run);
    fs::copy(sandbox.path() / "template", dir, fs::copy_options::recursive);
    const fs::path out = sandbox.path() / fmt::format("out{}.zev", run);
    const pid_t pid =
        start_child({.program = BRINDLECOT_ZEV_PATH,
                     .args = {"pack", "-j", "1", "-l", "19", dir.string(), "-o", out.string()},
                     .stdout_fd = null_fd,
                     .stderr_fd = null_fd});
    ASSERT_GT(pid, 0);
    ::usleep(moment(random));
    fs::rename(dir / "s" / "x", dir / "s" / "x.old");
    fs::create_directory_symlink(sandbox.path() / "outside", dir / "s" / "x");
    const int status = wait_child(pid);
    if (status != 0) {
      EXPECT_EQ(status, 1) << run;
      EXPECT_FALSE(fs::exists(out)) << run;
      ++refused;
      continue;
    }
    const std::string archive = read_file(out);
    EXPECT_EQ(archive.find("OUTSIDE"), std::string::npos) << run;
    EXPECT_NE(archive.find("inside"), std::string::npos) << run;
  }
  ::close(null_fd);
  // The swap fell inside the runs, not after every one of them.
  EXPECT_GT(refused, 0);
}

}  // namespace
