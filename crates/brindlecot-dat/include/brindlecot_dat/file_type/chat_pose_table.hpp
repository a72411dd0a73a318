// The chat pose table: the client data file that maps chat tokens to pose
// names and pose names to their two emote texts.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/utils.hpp"

namespace brindlecot_dat::file_type::chat_pose_table {

// The two emote texts of one pose.
struct ChatEmoteData {
  std::string my_emote;
  std::string other_emote;

  // Reads both texts from where the cursor stands. On failure the cursor is
  // back where it was.
  [[nodiscard]] static DecodeResult<ChatEmoteData> decode(utils::ByteCursor& cursor);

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
  [[nodiscard]] static DecodeResult<ChatPoseTable> decode(utils::ByteCursor& cursor);

  friend bool operator==(const ChatPoseTable&, const ChatPoseTable&) = default;
};

}  // namespace brindlecot_dat::file_type::chat_pose_table
