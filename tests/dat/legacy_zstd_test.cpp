// SPDX-License-Identifier: MIT
// Frames of the legacy Zstandard formats v0.1 to v0.7, and the modern frame
// shapes that archive_test.cpp does not already cover, through
// decompress_zstd.
//
// Each legacy frame is written here byte by byte from the layout that
// version's decoder reads. Raw blocks are enough: they need the version's
// magic number, frame header, block headers and end marker to be parsed
// exactly, which proves that version's decoder is linked in and reached.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_decompressBound
#include <zstd.h>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "brindlecot_dat/archive.hpp"
#include "memory_file.hpp"
#include "streamed_read.hpp"

#ifndef BRINDLECOT_ZSTD_LEGACY_ALL
#error "brindlecot_zstd must say whether every legacy decoder is built in"
#endif

namespace {

using brindlecot_fixtures::Bytes;
using brindlecot_fixtures::legacy_block_header;
using brindlecot_fixtures::legacy_frame;
using brindlecot_fixtures::LegacyBlock;
using brindlecot_fixtures::to_bytes;
using brindlecot_fixtures::zstd_compress;

constexpr bool kAllLegacyDecoders = BRINDLECOT_ZSTD_LEGACY_ALL != 0;

// The stored bytes of an entry of `capacity` bytes read one-shot and
// streamed, which must agree, bytes or message.
void expect_streamed_as_one_shot(const Bytes& stored, std::size_t capacity) {
  brindlecot_fixtures::ArchiveImage image = brindlecot_fixtures::forge_archive({{"n", 1, stored}});
  image.entries[0].flags = 0x01;
  image.entries[0].size = static_cast<std::uint32_t>(capacity);
  auto readerOrErr = brindlecot_dat::archive::ZevReader::from_source(
      std::make_unique<brindlecot_fixtures::MemoryFile>(
          image.bytes(), std::make_shared<brindlecot_fixtures::FileOpLog>()));
  ASSERT_TRUE(readerOrErr) << readerOrErr.error().message();
  const auto copyOrErr = (*readerOrErr)->find_entry_in_namespace("n", 1);
  ASSERT_TRUE(copyOrErr) << copyOrErr.error().message();
  // One memory for every call, as a worker keeps it from entry to entry.
  static brindlecot_dat::archive::EntryReadMemory memory;
  brindlecot_fixtures::expect_streamed_as_one_shot(**readerOrErr, copyOrErr->entry, memory);
}

// Each frame decompressed, and as an entry's stored bytes also streamed.
std::optional<Bytes> decompress(const Bytes& stored, std::size_t capacity) {
  expect_streamed_as_one_shot(stored, capacity);
  auto out = brindlecot_dat::archive::decompress_zstd(std::span<const std::uint8_t>(stored),
                                                      static_cast<std::uint32_t>(capacity));
  if (!out || !*out) return std::nullopt;
  return (*out)->to_vector();
}

void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  append(out, b);
  return out;
}

// ---------------------------------------------------------------------------
// Legacy frames (written by the fixtures' legacy_frame, whose comment lays
// out each version's header and blocks)

class LegacyFrame : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() <= 4 && !kAllLegacyDecoders) {
      GTEST_SKIP() << "built without the v0.1 to v0.4 decoders, whose source could not be had "
                      "(see the configure output); run scripts/fetch-zstd-source.sh and re-run "
                      "cmake";
    }
  }

  int version() const { return GetParam(); }
  std::string content() const {
    return "legacy v0." + std::to_string(GetParam()) + " frame, stored raw";
  }
};

TEST_P(LegacyFrame, RawBlockDecodesToItsContent) {
  const Bytes frame = legacy_frame(version(), {content()});
  EXPECT_EQ(decompress(frame, content().size()), to_bytes(content()));
}

TEST_P(LegacyFrame, SpareCapacityIsNotPartOfTheContent) {
  const Bytes frame = legacy_frame(version(), {content()});
  EXPECT_EQ(decompress(frame, content().size() + 100), to_bytes(content()));
}

TEST_P(LegacyFrame, ContentLargerThanTheCapacityFails) {
  const Bytes frame = legacy_frame(version(), {content()});
  EXPECT_EQ(decompress(frame, content().size() - 1), std::nullopt);
}

TEST_P(LegacyFrame, BlocksFollowOneAnother) {
  const Bytes frame = legacy_frame(version(), {"first block, ", "second block"});
  EXPECT_EQ(decompress(frame, 25), to_bytes("first block, second block"));
}

TEST_P(LegacyFrame, FrameWithoutItsEndMarkerFails) {
  Bytes frame = legacy_frame(version(), {content()});
  frame.resize(frame.size() - 3);
  EXPECT_EQ(decompress(frame, content().size()), std::nullopt);
}

// An entry that declares size 0 leaves no room at all (the buffer may have
// no address): a frame that regenerates nothing still succeeds, one that
// regenerates anything fails. The fuzzer found the decoders reaching this
// with a null destination.
TEST_P(LegacyFrame, ZeroCapacity) {
  EXPECT_EQ(decompress(legacy_frame(version(), {}), 0), Bytes{});
  // An empty raw block ends the frame early for most versions, which then
  // refuse the end marker left over: the same answer with room or without.
  const Bytes empty_block = legacy_frame(version(), {""});
  EXPECT_EQ(decompress(empty_block, 0), decompress(empty_block, 100));
  EXPECT_EQ(decompress(legacy_frame(version(), {content()}), 0), std::nullopt);
  EXPECT_EQ(decompress(legacy_frame(version(), {"x"}), 0), std::nullopt);
}

// The frame's length comes from walking its blocks; a modern frame after it
// must start exactly where the legacy one ends.
TEST_P(LegacyFrame, ModernFrameAfterALegacyFrame) {
  const Bytes modern = to_bytes(" and a modern frame after it");
  const Bytes stored = concat(legacy_frame(version(), {content()}), zstd_compress(modern));
  EXPECT_EQ(decompress(stored, content().size() + modern.size()),
            concat(to_bytes(content()), modern));
}

// Cut anywhere inside, the frame is no longer whole: nothing decodes, also
// when a whole frame comes before it.
TEST_P(LegacyFrame, CutInsideTheFrameFails) {
  const Bytes frame = legacy_frame(version(), {"first block, ", "second block"});
  const Bytes before = zstd_compress(to_bytes("whole frame before, "));
  for (std::size_t cut = 1; cut < frame.size(); ++cut) {
    const Bytes part(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(decompress(part, 100), std::nullopt) << "cut at " << cut;
    EXPECT_EQ(decompress(concat(before, part), 100), std::nullopt) << "cut at " << cut;
  }
}

std::string version_name(const testing::TestParamInfo<int>& param_info) {
  return "v0_" + std::to_string(param_info.param);
}

INSTANTIATE_TEST_SUITE_P(Versions, LegacyFrame, testing::Range(1, 8), version_name);

// The v0.6 and v0.7 headers can also state a content size of 256 or more in
// two bytes, stored as size - 256.
TEST(LegacyFrameHeader, TwoByteContentSizeIsStoredLess256) {
  const std::string content(300, 'x');
  // v0.6: descriptor bits 6-7 = 2 (2-byte size), windowLog 12 + 5.
  Bytes v6 = {0x26, 0xB5, 0x2F, 0xFD, 0x85, 300 - 256, 0};
  // v0.7: descriptor 0x60 = single segment with bits 6-7 = 1 (2-byte size).
  Bytes v7 = {0x27, 0xB5, 0x2F, 0xFD, 0x60, 300 - 256, 0};
  for (Bytes* frame : {&v6, &v7}) {
    append(*frame, legacy_block_header(LegacyBlock::kRaw, 300));
    append(*frame, to_bytes(content));
    append(*frame, legacy_block_header(LegacyBlock::kEnd, 0));
    EXPECT_EQ(decompress(*frame, content.size()), to_bytes(content));
  }
}

// v0.7 frames may carry a window byte instead of being single-segment:
// bits 3-7 are windowLog - 10, bits 0-2 eighths added to the window.
TEST(LegacyFrameHeader, V07WindowByteWithUnknownContentSize) {
  // Descriptor 0x00: window byte present, no content size, no dictionary ID.
  Bytes frame = {0x27, 0xB5, 0x2F, 0xFD, 0x00, (17 - 10) << 3};
  append(frame, legacy_block_header(LegacyBlock::kRaw, 5));
  append(frame, to_bytes("hello"));
  append(frame, legacy_block_header(LegacyBlock::kEnd, 0));
  EXPECT_EQ(decompress(frame, 5), to_bytes("hello"));
}

TEST(LegacyFrameHeader, ReservedBitsSetAreRejected) {
  // v0.5 window byte with a high-nibble bit set.
  Bytes v5 = {0x25, 0xB5, 0x2F, 0xFD, 0x16};
  // v0.7 descriptor with reserved bit 3 set.
  Bytes v7 = {0x27, 0xB5, 0x2F, 0xFD, 0x28, 5};
  for (Bytes* frame : {&v5, &v7}) {
    append(*frame, legacy_block_header(LegacyBlock::kRaw, 5));
    append(*frame, to_bytes("hello"));
    append(*frame, legacy_block_header(LegacyBlock::kEnd, 0));
    EXPECT_EQ(decompress(*frame, 5), std::nullopt);
  }
}

TEST(LegacyFrameSequence, EveryAvailableVersionInOneRun) {
  const int first = kAllLegacyDecoders ? 1 : 5;
  Bytes stored;
  std::string content;
  for (int version = first; version <= 7; ++version) {
    const std::string part = "<v0." + std::to_string(version) + ">";
    append(stored, legacy_frame(version, {part}));
    content += part;
  }
  EXPECT_EQ(decompress(stored, content.size()), to_bytes(content));
}

// Legacy frames before and after modern and skippable ones: each goes to its
// own decoder and writes after what the frames before it wrote.
TEST(LegacyFrameSequence, MixedWithModernAndSkippableFrames) {
  const int first = kAllLegacyDecoders ? 1 : 5;
  const Bytes skippable = {0x53, 0x2A, 0x4D, 0x18, 3, 0, 0, 0, 0xAA, 0xBB, 0xCC};
  Bytes stored;
  std::string content;
  for (int version = first; version <= 7; ++version) {
    const std::string legacy_part = "[legacy v0." + std::to_string(version) + "]";
    const std::string modern_part = "[modern after v0." + std::to_string(version) + "]";
    append(stored, legacy_frame(version, {legacy_part}));
    append(stored, skippable);
    append(stored, zstd_compress(to_bytes(modern_part)));
    content += legacy_part + modern_part;
  }
  append(stored, skippable);
  EXPECT_EQ(decompress(stored, content.size()), to_bytes(content));
  EXPECT_EQ(decompress(stored, content.size() + 7), to_bytes(content));
  // Each frame gets only what the ones before it left of the capacity.
  EXPECT_EQ(decompress(stored, content.size() - 1), std::nullopt);
}

// What follows the last whole frame must be another whole frame: a rest too
// short to hold a frame header, or bytes that are no frame, fail.
TEST(LegacyFrameSequence, TrailingBytesAfterTheLastFrameFail) {
  const int version = kAllLegacyDecoders ? 1 : 5;
  const Bytes frame = legacy_frame(version, {"content"});
  for (const Bytes& rest :
       {Bytes{0x00}, Bytes{0x28, 0xB5, 0x2F, 0xFD}, Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}}) {
    EXPECT_EQ(decompress(concat(frame, rest), 100), std::nullopt) << rest.size() << " bytes";
  }
}

// Every frame kind, cut at every length short of whole, decodes to nothing.
TEST(FrameSequence, CutInsideEveryFrameKindFails) {
  const std::vector<std::pair<std::string, Bytes>> kinds = {
      {"modern", zstd_compress(to_bytes("a modern frame's content"))},
      {"skippable", {0x50, 0x2A, 0x4D, 0x18, 4, 0, 0, 0, 1, 2, 3, 4}},
      {"v0.7", legacy_frame(7, {"legacy content"})},
  };
  for (const auto& [name, frame] : kinds) {
    for (std::size_t cut = 1; cut < frame.size(); ++cut) {
      const Bytes part(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_EQ(decompress(part, 100), std::nullopt) << name << " cut at " << cut;
    }
  }
}

// ---------------------------------------------------------------------------
// Modern frames (magic 28 B5 2F FD)

// Written by hand so the test does not depend on what the compressor chooses:
//   28 B5 2F FD  magic
//   20           descriptor: single segment, 1-byte content size, no
//                checksum, no dictionary ID
//   08           content size 8
//   18 00 00     block header, 24-bit little-endian: size 3 << 3, raw (0 << 1),
//                not last
//   61 62 63     "abc"
//   2B 00 00     size 5 << 3, RLE (1 << 1), last (1)
//   7A           'z', repeated 5 times
TEST(ModernFrame, HandWrittenRawAndRleBlocks) {
  const Bytes frame = {0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x08, 0x18, 0x00,
                       0x00, 0x61, 0x62, 0x63, 0x2B, 0x00, 0x00, 0x7A};
  EXPECT_EQ(decompress(frame, 8), to_bytes("abczzzzz"));
  EXPECT_EQ(decompress(frame, 7), std::nullopt);
}

// No room at all, as for an entry that declares size 0: a frame that
// regenerates nothing succeeds, one that regenerates anything fails.
TEST(ModernFrame, ZeroCapacity) {
  EXPECT_EQ(decompress(zstd_compress({}), 0), Bytes{});
  EXPECT_EQ(decompress(Bytes{0x50, 0x2A, 0x4D, 0x18, 0, 0, 0, 0}, 0), Bytes{});
  EXPECT_EQ(decompress(zstd_compress(to_bytes("x")), 0), std::nullopt);
}

TEST(ModernFrame, WithoutContentSizeInTheHeader) {
  const Bytes content = to_bytes("a frame whose header does not state its content size");
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ASSERT_NE(cctx, nullptr);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  Bytes frame(ZSTD_compressBound(content.size()));
  const std::size_t n =
      ZSTD_compress2(cctx, frame.data(), frame.size(), content.data(), content.size());
  ZSTD_freeCCtx(cctx);
  ASSERT_EQ(ZSTD_isError(n), 0U) << ZSTD_getErrorName(n);
  frame.resize(n);
  ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), ZSTD_CONTENTSIZE_UNKNOWN);

  EXPECT_EQ(decompress(frame, content.size()), content);
  EXPECT_EQ(decompress(frame, content.size() - 1), std::nullopt);
}

// Streamed without a pledged size: no content size, several 128 KiB blocks,
// and a checksum over all of them.
TEST(ModernFrame, StreamedFrameOfSeveralBlocksWithChecksum) {
  Bytes content;
  std::uint32_t state = 12345;
  while (content.size() < std::size_t{300} * 1024) {
    state = state * 1103515245U + 12345U;  // varied enough that blocks stay large
    content.push_back(static_cast<std::uint8_t>('a' + (state >> 16) % 26));
  }
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ASSERT_NE(cctx, nullptr);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  Bytes frame(ZSTD_compressBound(content.size()));
  ZSTD_outBuffer out{frame.data(), frame.size(), 0};
  // Fed in pieces, as a stream is: the total is not known when the header is
  // written.
  constexpr std::size_t kPiece = std::size_t{64} * 1024;
  std::size_t left = 0;
  for (std::size_t at = 0; at < content.size(); at += kPiece) {
    const bool last = at + kPiece >= content.size();
    ZSTD_inBuffer in{content.data() + at, last ? content.size() - at : kPiece, 0};
    do {
      left = ZSTD_compressStream2(cctx, &out, &in, last ? ZSTD_e_end : ZSTD_e_continue);
    } while (ZSTD_isError(left) == 0U && (last ? left != 0 : in.pos < in.size));
    if (ZSTD_isError(left) != 0U) break;
  }
  ZSTD_freeCCtx(cctx);
  ASSERT_EQ(left, 0U) << (ZSTD_isError(left) != 0U ? ZSTD_getErrorName(left) : "not flushed");
  frame.resize(out.pos);
  ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), ZSTD_CONTENTSIZE_UNKNOWN);

  EXPECT_EQ(decompress(frame, content.size()), content);
  // A changed content byte inside a block: the checksum no longer matches.
  Bytes corrupted = frame;
  corrupted[corrupted.size() / 2] ^= 0x01;
  EXPECT_EQ(decompress(corrupted, content.size()), std::nullopt);
}

TEST(ModernFrame, SkippableFramesBetweenAndAfterFrames) {
  const Bytes a = to_bytes("before");
  const Bytes b = to_bytes(" after");
  // The last of the 16 skippable magic numbers (5F 2A 4D 18), with an empty
  // body, then the first (50 2A 4D 18) with 2 bytes of body.
  const Bytes empty_skippable = {0x5F, 0x2A, 0x4D, 0x18, 0, 0, 0, 0};
  const Bytes skippable = {0x50, 0x2A, 0x4D, 0x18, 2, 0, 0, 0, 0xAA, 0xBB};
  Bytes stored = zstd_compress(a);
  append(stored, empty_skippable);
  append(stored, zstd_compress(b));
  append(stored, skippable);
  EXPECT_EQ(decompress(stored, a.size() + b.size()), concat(a, b));
}

// A frame without a stated content size may hold blocks larger than the
// 128 KiB that the library's own output bound assumes: a raw block of its
// full stored size, or one RLE byte repeated almost 2 MiB times. Given room
// for their content, they decode.
//   28 B5 2F FD  magic
//   00           descriptor: no content size, a window byte, no checksum
//   58           window byte: windowLog 10 + 11 = 21 (2 MiB)
//   block header, 24-bit little-endian: size << 3 | type << 1 | last
TEST(ModernFrame, BlocksLargerThanTheLibraryBound) {
  const auto frame_with_block = [](std::uint32_t size, std::uint32_t type, const Bytes& body) {
    const std::uint32_t header = size << 3U | type << 1U | 1U;
    Bytes frame = {0x28,
                   0xB5,
                   0x2F,
                   0xFD,
                   0x00,
                   0x58,
                   static_cast<std::uint8_t>(header),
                   static_cast<std::uint8_t>(header >> 8U),
                   static_cast<std::uint8_t>(header >> 16U)};
    append(frame, body);
    return frame;
  };
  constexpr std::uint32_t kRawSize = 200'000;
  Bytes raw_content(kRawSize);
  for (std::size_t i = 0; i < raw_content.size(); ++i)
    raw_content[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes raw = frame_with_block(kRawSize, 0, raw_content);
  ASSERT_GT(kRawSize, ZSTD_decompressBound(raw.data(), raw.size()));
  EXPECT_EQ(decompress(raw, kRawSize), raw_content);
  EXPECT_EQ(decompress(raw, kRawSize - 1), std::nullopt);

  constexpr std::uint32_t kRleSize = (1U << 21U) - 1;
  const Bytes rle = frame_with_block(kRleSize, 1, {0x5A});
  EXPECT_EQ(decompress(rle, kRleSize), Bytes(kRleSize, 0x5A));
  EXPECT_EQ(decompress(rle, kRleSize - 1), std::nullopt);
}

TEST(ModernFrame, EmptyContent) {
  const Bytes frame = zstd_compress({});
  EXPECT_EQ(decompress(frame, 0), Bytes{});
}

}  // namespace
