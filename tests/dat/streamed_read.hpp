// SPDX-License-Identifier: MIT
// The one-shot read of an entry and its streamed read side by side, for the
// tests whose tables of damaged and lying entries and frames run both ways.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "brindlecot_dat/archive.hpp"

namespace brindlecot_fixtures {

// The bytes of a read as text, or its error's whole message.
inline std::string one_shot_text(const brindlecot_dat::archive::ZevReader& reader,
                                 const brindlecot_dat::archive::ZevEntry& entry) {
  auto bytesOrErr = reader.read_entry_data(entry);
  if (!bytesOrErr) return bytesOrErr.error().message();
  return {bytesOrErr->begin(), bytesOrErr->end()};
}

// The same, streamed in pieces of `piece_size` stored bytes. A failed read
// gives its message alone, whatever the sink had taken before.
inline std::string streamed_text(const brindlecot_dat::archive::ZevReader& reader,
                                 const brindlecot_dat::archive::ZevEntry& entry,
                                 brindlecot_dat::archive::EntryReadMemory& memory,
                                 std::size_t piece_size) {
  std::string taken;
  brindlecot_dat::archive::EntrySinkOf sink(
      [&taken](std::span<const std::uint8_t> piece) -> brindlecot_dat::Result<void> {
        EXPECT_FALSE(piece.empty()) << "an empty piece was handed on";
        taken.append(piece.begin(), piece.end());
        return {};
      });
  auto streamedOrErr = reader.stream_entry_data(entry, memory, sink, piece_size);
  return streamedOrErr ? taken : streamedOrErr.error().message();
}

// Piece sizes that cut frames, headers and blocks anywhere, and the default.
// The smallest only for small entries, which they read a byte at a time.
inline constexpr std::array<std::size_t, 5> kPieceSizes{
    1, 2, 5, 4096, brindlecot_dat::archive::ZevReader::kStreamPiece};
inline constexpr std::size_t kSmallPiecesUpTo = 5;
inline constexpr std::uint64_t kSmallEntry = std::uint64_t{64} * 1024;

// Expects the streamed read, in each piece size, to give exactly what the
// one-shot read gives, bytes or whole message; returns that.
inline std::string expect_streamed_as_one_shot(
    const brindlecot_dat::archive::ZevReader& reader,
    const brindlecot_dat::archive::ZevEntry& entry,
    brindlecot_dat::archive::EntryReadMemory& memory,
    std::span<const std::size_t> piece_sizes = kPieceSizes) {
  std::string one_shot = one_shot_text(reader, entry);
  const bool small = std::uint64_t{entry.comp_size} + entry.size <= kSmallEntry;
  for (const std::size_t piece_size : piece_sizes) {
    if (piece_size <= kSmallPiecesUpTo && !small) continue;
    const std::string streamed = streamed_text(reader, entry, memory, piece_size);
    // Compared as a flag first, so that a large mismatch does not print.
    EXPECT_TRUE(streamed == one_shot)
        << "pieces of " << piece_size << ": streamed "
        << (streamed.size() > 200 ? std::to_string(streamed.size()) + " bytes" : streamed)
        << ", one-shot "
        << (one_shot.size() > 200 ? std::to_string(one_shot.size()) + " bytes" : one_shot);
  }
  return one_shot;
}

}  // namespace brindlecot_fixtures
