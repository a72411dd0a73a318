// SPDX-License-Identifier: MIT
// The streamed read of an entry against its one-shot read: the same bytes and
// the same whole messages, for entries whose frames or file lie, in pieces
// that split frames anywhere; a sink's error ends the read at once.
//
// The tables of damaged frames in archive_test.cpp and legacy_zstd_test.cpp
// run both ways too, through their helpers (streamed_read.hpp).
#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <zstd.h>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "brindlecot_dat/archive.hpp"
#include "memory_file.hpp"
#include "streamed_read.hpp"

namespace {

using brindlecot_dat::IoError;
using brindlecot_dat::archive::EntryReadMemory;
using brindlecot_dat::archive::ZevReader;
using namespace brindlecot_fixtures;

constexpr std::uint32_t kId = 0x0E000007;

// The archive's bytes, whose reads fail with `failure` where they reach
// into [fail_from, fail_to), as on a disk that fails after opening.
class FailingFile final : public brindlecot_dat::utils::FileExtPolyfill {
 public:
  FailingFile(Bytes bytes, std::uint64_t fail_from, std::uint64_t fail_to, IoError failure,
              std::shared_ptr<FileOpLog> log)
      : bytes_(std::move(bytes)),
        fail_from_(fail_from),
        fail_to_(fail_to),
        failure_(std::move(failure)),
        log_(std::move(log)) {}
  brindlecot_dat::IoResult<std::uint64_t> len_compat() const override { return bytes_.size(); }
  brindlecot_dat::IoResult<void> read_exact_at_compat(std::span<std::uint8_t> buffer,
                                                      std::uint64_t offset) const override {
    log_->reads.push_back({offset, buffer.size()});
    if (offset + buffer.size() > fail_from_ && offset < fail_to_) {
      return tl::make_unexpected(failure_);
    }
    return read_exact_from(bytes_, buffer, offset);
  }

 private:
  Bytes bytes_;
  std::uint64_t fail_from_;
  std::uint64_t fail_to_;
  IoError failure_;
  std::shared_ptr<FileOpLog> log_;
};

struct Opened {
  std::shared_ptr<FileOpLog> log = std::make_shared<FileOpLog>();
  std::unique_ptr<ZevReader> reader;
  brindlecot_dat::archive::ZevEntry entry{};
};

// One entry holding `stored` at offset 24, flagged compressed or not, of
// size `size`; reads of the stored bytes from `fail_at` bytes into them fail.
Opened open_entry(const Bytes& stored, bool compressed, std::uint32_t size,
                  std::uint64_t fail_at = std::numeric_limits<std::uint32_t>::max(),
                  IoError failure = IoError::unexpected_eof()) {
  ArchiveImage image = forge_archive({{"eor/portal", kId, stored}});
  image.entries[0].flags = compressed ? 0x01 : 0x00;
  image.entries[0].size = size;
  Opened o;
  auto readerOrErr = ZevReader::from_source(std::make_unique<FailingFile>(
      image.bytes(), 24 + fail_at, 24 + stored.size(), std::move(failure), o.log));
  EXPECT_TRUE(readerOrErr) << readerOrErr.error().message();
  if (!readerOrErr) return o;
  o.reader = std::move(*readerOrErr);
  o.entry = o.reader->find_entry_in_namespace("eor/portal", kId)->entry;
  o.log->reads.clear();
  return o;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A current frame holding one block: no content size, window byte
// `window_byte` (windowLog 10 + bits 3-7), block `type` (0 raw, 1 RLE) of
// `size` bytes with `body`.
Bytes frame_with_block(std::uint8_t window_byte, std::uint32_t type, std::uint32_t size,
                       const Bytes& body) {
  const std::uint32_t header = size << 3U | type << 1U | 1U;
  return concat({{0x28, 0xB5, 0x2F, 0xFD, 0x00, window_byte},
                 {static_cast<std::uint8_t>(header), static_cast<std::uint8_t>(header >> 8U),
                  static_cast<std::uint8_t>(header >> 16U)},
                 body});
}

struct StreamCase {
  std::string name;
  Bytes stored;
  bool compressed;
  std::uint32_t size;
  std::string expected;  // the bytes as text, or the whole message
  std::uint64_t fail_at = std::numeric_limits<std::uint32_t>::max();
  IoError failure = IoError::unexpected_eof();
};

// Entries whose frames or file lie, each read one-shot and streamed in every
// piece size, through one memory that every case passes on to the next.
TEST(EntryStream, EveryCaseGivesTheOneShotBytesAndMessage) {
  const std::string text = "hello, world";
  const Bytes content = to_bytes(text);
  const Bytes frame = zstd_compress(content);
  const Bytes checked = zstd_compress(content, 3, true);
  Bytes damaged = checked;
  damaged[damaged.size() - 1] ^= 0x01;  // its checksum
  const Bytes skippable = {0x50, 0x2A, 0x4D, 0x18, 2, 0, 0, 0, 0xAA, 0xBB};
  const std::string failed = "Failed to recover compressed file 0E000007";
  const auto mismatch = [](std::uint32_t expected, std::uint64_t got) {
    return "Corruption detected: Decompressed size mismatch for 0x0E000007: expected " +
           std::to_string(expected) + ", got " + std::to_string(got);
  };
  const std::string eof = "IO error: failed to fill whole buffer";
  // The system's own words for a failing disk, as the reader reports them.
  const std::string eio = "IO error: " + IoError::from_errno(EIO).message();
  const Bytes raw_2k(2048, 'r');
  const std::vector<StreamCase> cases = {
      {"stored", content, false, 12, text},
      {"stored, its size ignored", content, false, 99, text},
      {"stored, empty", {}, false, 0, ""},
      {"one frame", frame, true, 12, text},
      {"one frame with its checksum", checked, true, 12, text},
      {"checksum does not match", damaged, true, 12, failed},
      {"two frames", concat({frame, frame}), true, 24, text + text},
      {"a second frame past the size", concat({frame, frame}), true, 23, failed},
      {"skippable frames around", concat({skippable, frame, skippable}), true, 12, text},
      {"skippable frame alone", skippable, true, 0, ""},
      {"skippable frame alone, size 1", skippable, true, 1, mismatch(1, 0)},
      {"skippable frame cut short", Bytes(skippable.begin(), skippable.end() - 1), true, 0, failed},
      {"no stored bytes", {}, true, 0, ""},
      {"output shorter than the size", frame, true, 13, mismatch(13, 12)},
      {"output longer than the size", frame, true, 11, failed},
      {"size 0, a frame with content", frame, true, 0, failed},
      {"declared content size larger", zstd_frame_declaring(20, content), true, 20, failed},
      {"declared content size smaller", zstd_frame_declaring(5, content), true, 12, failed},
      {"declared content size 0", zstd_frame_declaring(0, content), true, 12, failed},
      {"one trailing byte", concat({frame, {0x28}}), true, 12, failed},
      {"four trailing bytes: a magic number", concat({frame, {0x28, 0xB5, 0x2F, 0xFD}}), true, 12,
       failed},
      {"five trailing bytes", concat({frame, {0x28, 0xB5, 0x2F, 0xFD, 0x00}}), true, 12, failed},
      {"trailing bytes that are no frame", concat({frame, Bytes(9, 0x11)}), true, 12, failed},
      {"four bytes alone", {0x28, 0xB5, 0x2F, 0xFD}, true, 0, failed},
      {"a frame cut short", Bytes(frame.begin(), frame.end() - 1), true, 12, failed},
      {"not a frame", content, true, 12, failed},
      // Blocks larger than the window, which the one-shot decoder reads.
      {"raw block of 2 KiB in a 1 KiB window", frame_with_block(0x00, 0, 2048, raw_2k), true, 2048,
       std::string(2048, 'r')},
      {"RLE block of 4 KiB in a 1 KiB window", frame_with_block(0x00, 1, 4096, {'z'}), true, 4096,
       std::string(4096, 'z')},
      {"RLE block of 4 KiB, one byte short of room", frame_with_block(0x00, 1, 4096, {'z'}), true,
       4095, failed},
      {"RLE block without its byte", frame_with_block(0x00, 1, 4096, {}), true, 4096, failed},
      {"raw block cut short", frame_with_block(0x00, 0, 2048, Bytes(2000, 'r')), true, 2048,
       failed},
      {"a legacy frame after a current one", concat({frame, legacy_frame(7, {"legacy"})}), true, 18,
       text + "legacy"},
      // Reads that fail: always the read's error, whatever the bytes before.
      {"stored, cut short", content, false, 12, eof, 5},
      {"stored, a failing disk", content, false, 12, eio, 11, IoError::from_errno(EIO)},
      {"frame, cut short", frame, true, 12, eof, frame.size() - 1},
      {"frame, a failing disk at its first byte", frame, true, 12, eio, 0,
       IoError::from_errno(EIO)},
      {"not a frame, then cut short", concat({content, content}), true, 12, eof, 20},
      {"past the size, then cut short", concat({frame, frame}), true, 12, eof,
       2 * frame.size() - 1},
      {"a legacy frame, then cut short", concat({legacy_frame(7, {"legacy"}), frame}), true, 18,
       eof, 20},
  };
  EntryReadMemory memory;
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Opened o = open_entry(c.stored, c.compressed, c.size, c.fail_at, c.failure);
    ASSERT_TRUE(o.reader);
    EXPECT_EQ(expect_streamed_as_one_shot(*o.reader, o.entry, memory), c.expected);
  }
}

// Every byte of a few frames changed in turn, and each entry size around the
// content's: every outcome the one-shot read has, the stream has.
TEST(EntryStream, EveryChangedByteDecidesAsTheOneShot) {
  Bytes varied;
  for (std::uint32_t i = 0; i < 1000; ++i) varied.push_back(static_cast<std::uint8_t>(i * i >> 3));
  const std::vector<Bytes> frames = {
      zstd_compress(to_bytes("a frame with its checksum, a frame with its checksum"), 3, true),
      zstd_compress(varied, 19),
      frame_with_block(0x00, 1, 1500, {'z'}),
      legacy_frame(7, {"legacy v0.7"}),
      legacy_frame(4, {"legacy v0.4"}),
  };
  EntryReadMemory memory;
  constexpr std::array<std::size_t, 2> kPieces{7, 4096};
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const Bytes& frame = frames[f];
    const auto content = brindlecot_dat::archive::decompress_zstd(frame, 1U << 16U);
    ASSERT_TRUE(content && *content);
    const auto size = static_cast<std::uint32_t>((*content)->size());
    for (std::size_t at = 0; at < frame.size(); ++at) {
      for (const std::uint8_t change : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
        Bytes changed = frame;
        changed[at] ^= change;
        for (const std::uint32_t entry_size : {size - 1, size}) {
          SCOPED_TRACE("frame " + std::to_string(f) + ", byte " + std::to_string(at) + " ^ " +
                       std::to_string(change) + ", size " + std::to_string(entry_size));
          const Opened o = open_entry(changed, true, entry_size);
          ASSERT_TRUE(o.reader);
          expect_streamed_as_one_shot(*o.reader, o.entry, memory, kPieces);
        }
      }
    }
  }
}

// A sink's error is the read's, at once: no further piece is read or handed
// on. Until then each piece of stored bytes is read as it is handed on.
TEST(EntryStream, ASinkErrorEndsTheReadAtOnce) {
  const Bytes content = to_bytes("0123456789");
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "stored");
    const Bytes stored = compressed ? zstd_compress(content) : content;
    const Opened o = open_entry(stored, compressed, 10);
    ASSERT_TRUE(o.reader);
    EntryReadMemory memory;
    std::vector<std::string> pieces;
    brindlecot_dat::archive::EntrySinkOf sink(
        [&](std::span<const std::uint8_t> piece) -> brindlecot_dat::Result<void> {
          pieces.emplace_back(piece.begin(), piece.end());
          if (pieces.size() == 2) {
            return tl::make_unexpected(brindlecot_dat::DatError(IoError::from_errno(ENOSPC)));
          }
          return {};
        });
    auto streamedOrErr = o.reader->stream_entry_data(o.entry, memory, sink, 3);
    ASSERT_FALSE(streamedOrErr);
    EXPECT_EQ(streamedOrErr.error().message(),
              "IO error: " + IoError::from_errno(ENOSPC).message());
    EXPECT_EQ(pieces, (std::vector<std::string>{"012", "345"}));
    if (!compressed) {
      EXPECT_EQ(o.log->reads, (std::vector<FileOpLog::Read>{{24, 3}, {27, 3}}));
    } else {
      // The frame's bytes up to the second piece's, and none after it.
      ASSERT_FALSE(o.log->reads.empty());
      EXPECT_LT(o.log->reads.back().offset + o.log->reads.back().size, 24 + stored.size());
    }
  }
}

}  // namespace
