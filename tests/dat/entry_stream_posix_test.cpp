// SPDX-License-Identifier: MIT
// What a streamed read of a large entry holds: its pieces and its frame's
// window, never the entry. Measured in a forked child as the growth of its
// peak resident memory, and under an address-space limit.
// Skipped on Windows: resetting the peak (/proc) and setrlimit are POSIX's
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "brindlecot_dat/archive.hpp"
#include "brindlecot_dat/memory.hpp"
#include "memory_file.hpp"

namespace {

using brindlecot_dat::archive::EntryReadMemory;
using brindlecot_dat::archive::ZevReader;
using namespace brindlecot_fixtures;

constexpr std::uint32_t kId = 0x0E000007;
constexpr std::uint32_t kLarge = std::uint32_t{512} << 20U;

std::unique_ptr<ZevReader> open_file(Bytes head, std::uint64_t length) {
  auto readerOrErr = ZevReader::from_source(std::make_unique<HoleFile>(std::move(head), length));
  return readerOrErr ? std::move(*readerOrErr) : nullptr;
}

// The entry streamed into a sink that counts its bytes, and those not zero:
// "<count> bytes, <other> not zero", or the message.
std::string stream_count(const ZevReader& reader, EntryReadMemory& memory) {
  const auto copyOrErr = reader.find_entry_in_namespace("eor/portal", kId);
  if (!copyOrErr) return copyOrErr.error().message();
  std::uint64_t count = 0;
  std::uint64_t other = 0;
  brindlecot_dat::archive::EntrySinkOf sink(
      [&](std::span<const std::uint8_t> piece) -> brindlecot_dat::Result<void> {
        // Compared whole first: byte by byte only where they differ (the
        // file's head), which keeps a sanitizer build fast.
        static const std::vector<std::uint8_t> kZeros(ZevReader::kStreamPiece);
        if (piece.size() > kZeros.size() ||
            std::memcmp(piece.data(), kZeros.data(), piece.size()) != 0) {
          for (const std::uint8_t byte : piece) other += byte != 0 ? 1 : 0;
        }
        count += piece.size();
        return {};
      });
  auto streamedOrErr = reader.stream_entry_data(copyOrErr->entry, memory, sink);
  if (!streamedOrErr) return streamedOrErr.error().message();
  return std::to_string(count) + " bytes, " + std::to_string(other) + " not zero";
}

// What stream_count gives for a stored entry over `file` from offset 24 on,
// then zeros up to `size` bytes.
std::string counted(const Bytes& file, std::uint64_t size) {
  std::uint64_t other = 0;
  for (std::size_t i = 24; i < file.size(); ++i) other += file[i] != 0 ? 1 : 0;
  return std::to_string(size) + " bytes, " + std::to_string(other) + " not zero";
}

long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// Sets the peak resident size to the current one, where the system allows it.
bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  return clear.good();
}

TEST(EntryStreamMemory, ALargeEntryCostsItsPiecesNotItsSize) {
  if (!reset_peak()) GTEST_SKIP() << "this system does not let a process reset its peak memory";
  // A compressed entry of 512 MiB, and a stored one read from a hole.
  ArchiveImage compressed = forge_archive({{"eor/portal", kId, zero_frame(kLarge)}});
  compressed.entries[0].flags = 0x01;
  compressed.entries[0].size = kLarge;
  ArchiveImage stored = forge_archive({{"eor/portal", kId, {}}});
  stored.entries[0].comp_size = kLarge;
  const Bytes compressed_bytes = compressed.bytes();
  const Bytes stored_bytes = stored.bytes();
  const std::string compressed_count = counted({}, kLarge);
  const std::string stored_count = counted(stored_bytes, kLarge);
  // Far below either entry; the pieces, the window and the sanitizers' own
  // bookkeeping fit in it many times.
  constexpr long kBoundKib = 64L * 1024;
  const auto child = [&] {
    EntryReadMemory memory;
    const auto compressed_reader = open_file(compressed_bytes, compressed_bytes.size());
    const auto stored_reader = open_file(stored_bytes, 24 + std::uint64_t{kLarge});
    if (!compressed_reader || !stored_reader || !reset_peak()) std::_Exit(2);
    const long before = status_kib("VmRSS");
    const std::string got_compressed = stream_count(*compressed_reader, memory);
    const std::string got_stored = stream_count(*stored_reader, memory);
    const long grown = status_kib("VmHWM") - before;
    (void)std::fprintf(stderr, "compressed: %s; stored: %s; peak grew by %ld KiB\n",
                       got_compressed.c_str(), got_stored.c_str(), grown);
    std::_Exit(got_compressed == compressed_count && got_stored == stored_count && grown < kBoundKib
                   ? 0
                   : 3);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// Under 256 MiB of address space the one-shot read cannot hold an entry of
// 1 GiB, and says so; the streamed read reads it. A frame whose own window
// is 1 GiB (its content size, single segment) cannot be streamed either:
// both reads give the same out-of-memory error.
TEST(EntryStreamMemory, UnderAnAddressSpaceLimit) {
  if (brindlecot_dat::utils::kUnderAsan) {
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space for its shadow, so an "
                    "address-space limit cannot be applied under it";
  }
  constexpr std::uint32_t kGiB = std::uint32_t{1} << 30U;
  ArchiveImage stored = forge_archive({{"eor/portal", kId, {}}});
  stored.entries[0].comp_size = kGiB;
  ArchiveImage forged = forge_archive({{"eor/portal", kId, zstd_frame_declaring(kGiB, {})}});
  forged.entries[0].flags = 0x01;
  forged.entries[0].size = kGiB;
  const Bytes stored_bytes = stored.bytes();
  const Bytes forged_bytes = forged.bytes();
  const std::string stored_count = counted(stored_bytes, kGiB);
  const auto child = [&] {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t{256} << 20U;
    ::setrlimit(RLIMIT_AS, &limit);
    const std::string no_memory = "IO error: Cannot allocate memory (os error 12)";
    EntryReadMemory memory;
    const auto stored_reader = open_file(stored_bytes, 24 + std::uint64_t{kGiB});
    const auto forged_reader = open_file(forged_bytes, forged_bytes.size());
    if (!stored_reader || !forged_reader) std::_Exit(2);
    const auto one_shot = [](const ZevReader& reader) {
      auto bytesOrErr =
          reader.read_entry_data(reader.find_entry_in_namespace("eor/portal", kId)->entry);
      return bytesOrErr ? std::string("<read>") : bytesOrErr.error().message();
    };
    const std::string stored_one_shot = one_shot(*stored_reader);
    const std::string stored_streamed = stream_count(*stored_reader, memory);
    const std::string forged_one_shot = one_shot(*forged_reader);
    const std::string forged_streamed = stream_count(*forged_reader, memory);
    (void)std::fprintf(stderr, "stored: %s / %s; forged: %s / %s\n", stored_one_shot.c_str(),
                       stored_streamed.c_str(), forged_one_shot.c_str(), forged_streamed.c_str());
    std::_Exit(stored_one_shot == no_memory && stored_streamed == stored_count &&
                       forged_one_shot == no_memory && forged_streamed == no_memory
                   ? 0
                   : 3);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
