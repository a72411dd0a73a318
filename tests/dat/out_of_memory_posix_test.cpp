// SPDX-License-Identifier: MIT
// Allocations whose size a file decides, under an address-space limit
// (which only POSIX sets): a failure to get the memory is the system's
// out-of-memory I/O error, never an exception and never a claim that the
// data is corrupt.
// Skipped on Windows: address-space limits (setrlimit) are POSIX's
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "brindlecot_dat/archive.hpp"
#include "brindlecot_dat/memory.hpp"
#include "memory_file.hpp"

namespace {

using brindlecot_dat::utils::kUnderAsan;

using brindlecot_dat::archive::ZevReader;
using namespace brindlecot_fixtures;

constexpr std::uint32_t kChatPoseId = 0x0E000007;
constexpr std::uint32_t kForged = std::uint32_t{1} << 30U;
constexpr const char* kNoMemory = "Cannot allocate memory (os error 12)";

std::string open_error(Bytes head, std::uint64_t length) {
  auto readerOrErr = ZevReader::from_source(std::make_unique<HoleFile>(std::move(head), length));
  return readerOrErr ? "<opened>" : readerOrErr.error().message();
}

std::string read_error(const ArchiveImage& image, std::uint64_t length) {
  auto readerOrErr = ZevReader::from_source(std::make_unique<HoleFile>(image.bytes(), length));
  if (!readerOrErr) return "open: " + readerOrErr.error().message();
  auto bytesOrErr = (*readerOrErr)->get_file_by_key({"eor/portal", kChatPoseId});
  return bytesOrErr ? "<read>" : bytesOrErr.error().message();
}

TEST(OutOfMemory, ForgedSizesUnderAnAddressSpaceLimit) {
  if (kUnderAsan) {
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space for its shadow, so an "
                    "address-space limit cannot be applied under it";
  }
  const Bytes content = to_bytes("hello, world");
  // Namespace metadata of about 1 GiB with the count that size requires (a
  // count that cannot match is refused before the block is allocated).
  constexpr std::uint32_t kForgedCount = (kForged - 4) / 40;
  ArchiveImage metadata = make_archive({});
  metadata.namespace_count = kForgedCount;
  metadata.header.metadata_size = 4 + 40 * kForgedCount;
  metadata.header.index_offset = 24 + std::uint64_t{metadata.header.metadata_size};

  ArchiveImage stored = make_archive({{"eor/portal", kChatPoseId, content}});
  stored.entries[0].comp_size = kForged;

  ArchiveImage output =
      make_archive({{"eor/portal", kChatPoseId, zstd_frame_declaring(kForged, content)}});
  output.entries[0].flags |= 0x01;
  output.entries[0].size = kForged;

  // Without a limit the forged frame is merely undecodable.
  const auto undecodable =
      brindlecot_dat::archive::decompress_zstd(zstd_frame_declaring(kForged, content), kForged);
  ASSERT_TRUE(undecodable);
  EXPECT_FALSE(*undecodable);

  // With 256 MiB of address space none of the 1 GiB buffers can be had.
  const auto limited = [&] {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t{256} << 20U;
    ::setrlimit(RLIMIT_AS, &limit);
    const std::string io = std::string("IO error: ") + kNoMemory;
    const auto frame =
        brindlecot_dat::archive::decompress_zstd(zstd_frame_declaring(kForged, content), kForged);
    const bool ok = open_error(metadata.bytes(), metadata.header.index_offset) == io &&
                    read_error(stored, 24 + std::uint64_t{kForged}) == io &&
                    read_error(output, output.bytes().size()) == io && !frame &&
                    frame.error().message() == kNoMemory;
    std::_Exit(ok ? 0 : 3);
  };
  EXPECT_EXIT(limited(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
