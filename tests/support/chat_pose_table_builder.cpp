// SPDX-License-Identifier: MIT
#include "chat_pose_table_builder.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace brindlecot_fixtures {
namespace {

// Serialises a chat pose table from entries queued on the builder. pose() and emote() encode their
// texts with utf8_text() and pass them to raw_pose() and raw_emote(), which append to the lists
// and return the builder for chaining. build() leaves the builder unchanged and writes the id, the
// poses, the emotes and the trailer, with numbers little-endian and each string padded to a
// multiple of 4.
void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(Bytes& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
  }
}

// Padding counts from the start of the file, like the decoder's.
void pad(Bytes& out, std::uint8_t value) {
  while (out.size() % 4 != 0) out.push_back(value);
}

}  // namespace

Bytes raw_text(std::string_view text) { return {text.begin(), text.end()}; }

Bytes utf8_text(std::string_view text) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative and pass as ASCII.
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  Bytes out;
  out.reserve(text.size() + 3);
  if (!ascii) {
    out.push_back(0xEF);
    out.push_back(0xBB);
    out.push_back(0xBF);
  }
  for (const char c : text) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

// Adds the 2-byte prefix and rounds up to a multiple of 4: 5 text bytes take 8, and an empty
// string takes 4.
std::size_t padded_string_size(std::size_t text_len) { return (2 + text_len + 3) / 4 * 4; }

ChatPoseTableBuilder& ChatPoseTableBuilder::pose(std::string_view token,
                                                 std::string_view pose_name) {
  return raw_pose(utf8_text(token), utf8_text(pose_name));
}

ChatPoseTableBuilder& ChatPoseTableBuilder::emote(std::string_view pose_name,
                                                  std::string_view my_emote,
                                                  std::string_view other_emote) {
  return raw_emote(utf8_text(pose_name), utf8_text(my_emote), utf8_text(other_emote));
}

ChatPoseTableBuilder& ChatPoseTableBuilder::raw_pose(Bytes key, Bytes value) {
  poses.push_back({std::move(key), std::move(value)});
  return *this;
}

ChatPoseTableBuilder& ChatPoseTableBuilder::raw_emote(Bytes key, Bytes my_emote,
                                                      Bytes other_emote) {
  emotes.push_back({std::move(key), std::move(my_emote), std::move(other_emote)});
  return *this;
}

Bytes ChatPoseTableBuilder::build() const {
  Bytes out;
  // Where the last string's text and its padding ended.
  std::size_t last_text_end = 0;
  // Stays 0 until a string is written.
  std::size_t last_padded_end = 0;
  const auto put_string = [&](const Bytes& text) {
    if (text.size() > 0xFFFF) {
      throw std::length_error("a table string holds at most 65535 bytes");
    }
    put_u16(out, static_cast<std::uint16_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    last_text_end = out.size();
    pad(out, padding_byte);
    last_padded_end = out.size();
  };
  // A declared count changes only the number stored; the loops below still write every entry in
  // the lists.
  const auto declared = [](std::optional<std::uint16_t> count, std::size_t entries) {
    return count ? *count : static_cast<std::uint16_t>(entries);
  };

  put_u32(out, id);
  put_u16(out, declared(pose_count, poses.size()));
  put_u16(out, pose_skipped_word);
  for (const PoseEntry& entry : poses) {
    put_string(entry.key);
    put_string(entry.value);
  }
  put_u16(out, declared(emote_count, emotes.size()));
  put_u16(out, emote_skipped_word);
  for (const EmoteEntry& entry : emotes) {
    put_string(entry.key);
    put_string(entry.my_emote);
    put_string(entry.other_emote);
  }
  // Only when a string is the last thing written; a count never loses bytes.
  if (!final_padding && last_padded_end != 0 && last_padded_end == out.size()) {
    // A table without emotes ends with the emote count and its skipped word, so nothing is cut
    // there even if poses were written. A final 3-byte text fills 5 of its 8 bytes, and the other
    // 3 go.
    out.resize(last_text_end);
  }
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

}  // namespace brindlecot_fixtures
