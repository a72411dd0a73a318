// SPDX-License-Identifier: MIT
// The chat pose table: the client data file that maps chat tokens to pose
// names and pose names to their two emote texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brindlecot_dat/byte_buffer.hpp"
#include "brindlecot_dat/byte_cursor.hpp"
#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/export.hpp"

namespace brindlecot_dat::file_type::chat_pose_table {

// The two emote texts of one pose.
struct BRINDLECOT_DAT_EXPORT ChatEmoteData {
  std::string my_emote;
  std::string other_emote;

  // Reads both texts from where the cursor stands. On failure the cursor is
  // back where it was.
  static DecodeResult<ChatEmoteData> decode(utils::ByteCursor& cursor);

  friend bool operator==(const ChatEmoteData&, const ChatEmoteData&) = default;
};

struct BRINDLECOT_DAT_EXPORT ChatPoseTable {
  // Stored as read; nothing checks it against the id the file was found under.
  std::uint32_t id;
  // Chat token to pose name.
  std::unordered_map<std::string, std::string> chat_pose_hash;
  // Pose name to its emote texts.
  std::unordered_map<std::string, ChatEmoteData> chat_emote_hash;

  // Decodes a whole table. Padding is aligned to absolute cursor positions,
  // so the cursor should hold exactly the file's bytes and start at 0. On
  // success the cursor stands after the last string's padding, possibly past
  // the end; on failure it is back where it was. A key seen twice keeps the
  // value read last.
  static DecodeResult<ChatPoseTable> decode(utils::ByteCursor& cursor);

  friend bool operator==(const ChatPoseTable&, const ChatPoseTable&) = default;
};

// Owns the texts of a decoded table and the memory of its entry lists. Only
// the decoder fills one, so it is defined with the decoder: its users hold
// it, they never look inside.
class TableStore;

// The same table decoded without a copy of its texts: the entries in the
// order the file holds them, repeated keys included, each text a view into
// `store`, which also holds both lists. For readers that sort the entries
// anyway and want no hash maps in between.
struct BRINDLECOT_DAT_EXPORT ChatPoseTableView {
  struct PoseEntry {
    std::string_view token;
    std::string_view pose;
  };
  struct EmoteEntry {
    std::string_view pose;
    std::string_view my_emote;
    std::string_view other_emote;
  };

  // Out of line, where the store's type is complete.
  ChatPoseTableView() noexcept;
  ChatPoseTableView(ChatPoseTableView&& other) noexcept;
  ChatPoseTableView& operator=(ChatPoseTableView&& other) noexcept;
  ~ChatPoseTableView();

  std::uint32_t id = 0;
  std::span<const PoseEntry> chat_pose_entries;
  std::span<const EmoteEntry> chat_emote_entries;
  // Owns every text and both lists above: the file's bytes, in which a text
  // stored as its own UTF-8 (see utils::client_text_as_stored) is viewed in
  // place, and the read's memory, which holds the lists and the texts that
  // had to be converted.
  std::unique_ptr<TableStore> store;

  // The file's bytes as the store keeps them; empty for copy_of. A view of
  // the store, so not to be had from a temporary view.
  std::span<const std::uint8_t> bytes() const& noexcept;
  std::span<const std::uint8_t> bytes() const&& = delete;

  // Decodes the file's bytes from their start, reading and failing exactly
  // as ChatPoseTable::decode does from a cursor at position 0.
  static DecodeResult<ChatPoseTableView> decode(utils::ByteBuffer bytes);
  // The table's entries, every text copied into a new store (no bytes).
  static ChatPoseTableView copy_of(const ChatPoseTable& table);
};

}  // namespace brindlecot_dat::file_type::chat_pose_table
