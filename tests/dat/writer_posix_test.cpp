// SPDX-License-Identifier: MIT
// The archive writer against what only POSIX gives a test: address space
// reserved and never touched, /dev/full, a descriptor closed under it, a
// file size limit.
// Skipped on Windows: /dev/full, address space reserved with mmap and file size limits are POSIX's
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "brindlecot_dat/writer.hpp"

namespace {

using brindlecot_dat::archive::Compression;
using brindlecot_dat::archive::ZevLimits;
using brindlecot_dat::archive::ZevWriter;
using namespace brindlecot_fixtures;

// A lower file size limit for this process, with SIGXFSZ ignored so that a
// write past it fails with EFBIG instead of ending the process; both as
// they were once the object goes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : old_action_(std::signal(SIGXFSZ, SIG_IGN)) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_), 0);
    rlimit lower = old_;
    lower.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    (void)::setrlimit(RLIMIT_FSIZE, &old_);
    (void)std::signal(SIGXFSZ, old_action_);
  }

 private:
  rlimit old_{};
  void (*old_action_)(int);
};

TEST(ZevWriter, TheLimitsAreTheFormats) {
  const ZevLimits limits;
  // 60 bytes a record and 4 + 40 bytes a namespace, within 32 bits.
  EXPECT_EQ(limits.max_entries, 0xFFFFFFFFU / 60);
  EXPECT_EQ(limits.max_namespaces, (0xFFFFFFFFU - 4) / 40);
  EXPECT_EQ(limits.max_entry_size, 0xFFFFFFFFU);
  // A content one byte over 4 GiB - 1, as address space never touched.
  const std::size_t size = std::size_t{0xFFFFFFFFU} + 1;
  void* span = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(span, MAP_FAILED);
  const TempDir dir;
  auto writer = ZevWriter::create(dir.path() / "big.zev");
  ASSERT_TRUE(writer);
  auto refused = writer->add("n", 1, {static_cast<const std::uint8_t*>(span), size});
  ::munmap(span, size);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Other error: entry n:0x00000001 has 4294967296 bytes, more than an entry can hold "
            "(4294967295)");
}

TEST(ZevWriter, AFailedWriteIsReportedAndEndsTheWriter) {
  // /dev/full: every write fails with ENOSPC.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  auto writer = ZevWriter::to_fd(full);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().message(), "IO error: No space left on device (os error 28)");
  ::close(full);

  // The placeholder header is written, the rest buffered until it fails.
  const TempDir dir;
  const auto path = dir.path() / "x.zev";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  auto later = ZevWriter::to_fd(fd);
  ASSERT_TRUE(later);
  ASSERT_TRUE(later->add("n", 1, to_bytes("one")));
  ::close(fd);
  auto finished = later->finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().message(), "IO error: Bad file descriptor (os error 9)");
  EXPECT_EQ(later->add("n", 2, to_bytes("two")).error().message(),
            "Other error: the archive writer stopped at an earlier failure");
  // What is on disk is no archive: its header is still zeros.
  EXPECT_EQ(to_bytes(read_file(path)), Bytes(24, 0));
}

// A write that fails in a file of create()'s removes it at once, before the
// writer goes: neither the archive nor its temporary file is left, and the
// file it was to replace keeps its bytes.
TEST(ZevWriter, AFailedWriteLeavesNoFile) {
  const TempDir dir;
  const auto path = dir.write("x.zev", to_bytes("the old bytes"));
  const FileSizeLimit limit(4096);
  auto writer = ZevWriter::create(path, {.force = true});
  ASSERT_TRUE(writer) << writer.error().message();
  // An entry of 2 MiB is written as it is added, not gathered first.
  const auto added =
      writer->add("n", 1, Bytes(std::size_t{2} << 20U, 7), {0, false, Compression::kNever});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message(), "IO error: File too large (os error 27)");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"x.zev"});
  EXPECT_EQ(read_file(path), "the old bytes");
}

}  // namespace
