// SPDX-License-Identifier: MIT
// The archive writer against what only POSIX gives a test: address space
// reserved and never touched, /dev/full, a descriptor closed under it.
// Skipped on Windows: /dev/full and address space reserved with mmap are POSIX's
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "brindlecot_dat/writer.hpp"

namespace {

using brindlecot_dat::archive::ZevLimits;
using brindlecot_dat::archive::ZevWriter;
using namespace brindlecot_fixtures;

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

}  // namespace
