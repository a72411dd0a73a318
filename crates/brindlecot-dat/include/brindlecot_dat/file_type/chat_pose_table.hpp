// The chat pose table: the client data file that maps chat tokens to pose
// names and pose names to their two emote texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/utils.hpp"

namespace brindlecot_dat::file_type::chat_pose_table {

// The two emote texts of one pose.
struct ChatEmoteData {
  std::string my_emote;
  std::string other_emote;

  // Reads both texts from where the cursor stands. On failure the cursor is
  // back where it was.
  static DecodeResult<ChatEmoteData> decode(utils::ByteCursor& cursor);

  friend bool operator==(const ChatEmoteData&, const ChatEmoteData&) = default;
};

struct ChatPoseTable {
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

// The same table decoded without owning its texts: the entries in the order
// the file holds them, repeated keys included, each text a view. A text that
// is stored as its own UTF-8 (see utils::client_text_as_stored) points into
// the cursor's buffer; any other is converted into `converted`. Decoding
// reads, fails and leaves the cursor exactly as ChatPoseTable::decode does;
// it only skips the hash maps and a copy of every text, for readers that
// sort the entries anyway.
struct ChatPoseTableView {
  struct PoseEntry {
    std::string_view token;
    std::string_view pose;
  };
  struct EmoteEntry {
    std::string_view pose;
    std::string_view my_emote;
    std::string_view other_emote;
  };

  std::uint32_t id = 0;
  utils::BulkVector<PoseEntry> chat_pose_entries;
  utils::BulkVector<EmoteEntry> chat_emote_entries;
  utils::TextArena converted;

  // The views stay valid while the cursor's buffer (also once taken out of
  // the cursor) and this value's `converted` exist.
  static DecodeResult<ChatPoseTableView> decode(utils::ByteCursor& cursor);
};

}  // namespace brindlecot_dat::file_type::chat_pose_table
