// SPDX-License-Identifier: MIT
// Writes chat pose table files byte by byte, for tests of the decoder and of
// everything that reads the table out of an archive.
//
// Every string is given as the raw bytes to store after its length prefix, so
// a test can store byte-order marks, windows-1252 bytes or malformed text.
// Counts default to the entry lists' sizes but can be declared independently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brindlecot_fixtures {

using Bytes = std::vector<std::uint8_t>;

// The bytes of `text`, stored as they are (read back as windows-1252 unless
// they start with a byte-order mark).
Bytes raw_text(std::string_view text);

// UTF-8 text that decodes back to itself: ASCII is stored bare, anything else
// after an EF BB BF mark (bare, it would be read as windows-1252).
Bytes utf8_text(std::string_view text);

// The bytes a string of `text_len` text bytes takes in a table, prefix and
// padding included, when it starts at a multiple of 4.
std::size_t padded_string_size(std::size_t text_len);

struct PoseEntry {
  Bytes key;
  Bytes value;
};

struct EmoteEntry {
  Bytes key;
  Bytes my_emote;
  Bytes other_emote;
};

struct ChatPoseTableBuilder {
  std::uint32_t id = 0x0E000007;
  std::vector<PoseEntry> poses;
  std::vector<EmoteEntry> emotes;
  // Declared counts; the lists' sizes when unset.
  std::optional<std::uint16_t> pose_count;
  std::optional<std::uint16_t> emote_count;
  // The words after each count, which the decoder skips.
  std::uint16_t pose_skipped_word = 0;
  std::uint16_t emote_skipped_word = 0;
  // Value of every padding byte.
  std::uint8_t padding_byte = 0;
  // When false, the file ends right after the last string's text.
  bool final_padding = true;
  // Appended after the last entry.
  Bytes trailer;

  // Entries from UTF-8 texts, stored as utf8_text does.
  ChatPoseTableBuilder& pose(std::string_view token, std::string_view pose_name);
  ChatPoseTableBuilder& emote(std::string_view pose_name, std::string_view my_emote,
                              std::string_view other_emote);
  // Entries from raw string bytes.
  ChatPoseTableBuilder& raw_pose(Bytes key, Bytes value);
  ChatPoseTableBuilder& raw_emote(Bytes key, Bytes my_emote, Bytes other_emote);

  // The file's bytes. Throws std::length_error for a string over 65,535 bytes.
  Bytes build() const;
};

}  // namespace brindlecot_fixtures
