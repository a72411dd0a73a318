// Decoder of the chat pose table.
//
// On-disk layout, little-endian, offsets from the first byte of the file:
//
//   0   u32  id
//   4   u16  C1, number of chat_pose_hash entries
//   6   u16  skipped word, any value
//   8        C1 times: key string, value string
//   P   u16  C2, number of chat_emote_hash entries (P is a multiple of 4)
//   P+2 u16  skipped word, any value
//   P+4      C2 times: key string, my_emote string, other_emote string
//            anything after the last entry is ignored
//
// Every string is a 2-byte length, that many text bytes, then padding up to
// the next multiple of 4 of the absolute position. Padding is never read, so
// a file may end right after the text of its last string.
//
// No value is rejected; decoding fails only when bytes run out. Each record
// level then adds one context frame naming the field it was reading, and
// puts the cursor back where the record started.
#include "brindlecot_dat/file_type/chat_pose_table.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace brindlecot_dat::file_type::chat_pose_table {
namespace {

// A record field as its context frame reports it. Each field is declared on
// a line of its own, so the line recorded in a frame shows the field's name.
struct FieldDecl {
  std::string_view record;
  std::string_view field;
  std::uint32_t line;
};

constexpr FieldDecl kTableId{"ChatPoseTable", "id", __LINE__};
constexpr FieldDecl kTableChatPoseHash{"ChatPoseTable", "chat_pose_hash", __LINE__};
constexpr FieldDecl kTableChatEmoteHash{"ChatPoseTable", "chat_emote_hash", __LINE__};
constexpr FieldDecl kEmoteMyEmote{"ChatEmoteData", "my_emote", __LINE__};
constexpr FieldDecl kEmoteOtherEmote{"ChatEmoteData", "other_emote", __LINE__};

// The width of every length prefix in client data tables.
constexpr unsigned kPrefixWidth = 2;

DecodeError with_frame(DecodeError error, const FieldDecl& decl) {
  error.push_frame(error::ContextFrame{
      fmt::format("While parsing field '{}' in {}", decl.field, decl.record),
      __FILE__,
      decl.line,
  });
  return error;
}

// A string field: the string, then the padding that follows it.
DecodeResult<std::string> read_padded_string(utils::ByteCursor& cursor) {
  auto text = utils::read_pstring(cursor, kPrefixWidth);
  if (text) {
    utils::pad_to_4(cursor);
  }
  return text;
}

// A map header: the entry count and the word after it, which must be present
// but means nothing to us.
DecodeResult<std::uint16_t> read_count(utils::ByteCursor& cursor) {
  auto count = cursor.read_u16();
  if (!count) {
    return count;
  }
  if (auto skipped = cursor.read_u16(); !skipped) {
    return tl::make_unexpected(std::move(skipped).error());
  }
  return count;
}

DecodeResult<std::unordered_map<std::string, std::string>> read_chat_pose_hash(
    utils::ByteCursor& cursor) {
  auto count = read_count(cursor);
  if (!count) {
    return tl::make_unexpected(std::move(count).error());
  }
  std::unordered_map<std::string, std::string> map;
  // Room for the declared count up front, so filling never rehashes.
  map.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto key = read_padded_string(cursor);
    if (!key) {
      return tl::make_unexpected(std::move(key).error());
    }
    auto value = read_padded_string(cursor);
    if (!value) {
      return tl::make_unexpected(std::move(value).error());
    }
    // A repeated key keeps the value read last.
    map.insert_or_assign(std::move(*key), std::move(*value));
  }
  return map;
}

// Fails with the inner record's frames already in place.
DecodeResult<std::unordered_map<std::string, ChatEmoteData>> read_chat_emote_hash(
    utils::ByteCursor& cursor) {
  auto count = read_count(cursor);
  if (!count) {
    return tl::make_unexpected(std::move(count).error());
  }
  std::unordered_map<std::string, ChatEmoteData> map;
  map.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto key = read_padded_string(cursor);
    if (!key) {
      return tl::make_unexpected(std::move(key).error());
    }
    auto data = ChatEmoteData::decode(cursor);
    if (!data) {
      return tl::make_unexpected(std::move(data).error());
    }
    map.insert_or_assign(std::move(*key), std::move(*data));
  }
  return map;
}

}  // namespace

DecodeResult<ChatEmoteData> ChatEmoteData::decode(utils::ByteCursor& cursor) {
  const std::uint64_t start = cursor.position();
  const auto fail = [&](DecodeError error, const FieldDecl& decl) {
    cursor.set_position(start);
    return tl::make_unexpected(with_frame(std::move(error), decl));
  };

  auto my_emote = read_padded_string(cursor);
  if (!my_emote) {
    return fail(std::move(my_emote).error(), kEmoteMyEmote);
  }
  auto other_emote = read_padded_string(cursor);
  if (!other_emote) {
    return fail(std::move(other_emote).error(), kEmoteOtherEmote);
  }
  return ChatEmoteData{std::move(*my_emote), std::move(*other_emote)};
}

DecodeResult<ChatPoseTable> ChatPoseTable::decode(utils::ByteCursor& cursor) {
  const std::uint64_t start = cursor.position();
  // Whatever was read so far is dropped with the locals; no partial table.
  const auto fail = [&](DecodeError error, const FieldDecl& decl) {
    cursor.set_position(start);
    return tl::make_unexpected(with_frame(std::move(error), decl));
  };

  auto id = cursor.read_u32();
  if (!id) {
    return fail(std::move(id).error(), kTableId);
  }
  auto chat_pose_hash = read_chat_pose_hash(cursor);
  if (!chat_pose_hash) {
    return fail(std::move(chat_pose_hash).error(), kTableChatPoseHash);
  }
  auto chat_emote_hash = read_chat_emote_hash(cursor);
  if (!chat_emote_hash) {
    return fail(std::move(chat_emote_hash).error(), kTableChatEmoteHash);
  }
  return ChatPoseTable{*id, std::move(*chat_pose_hash), std::move(*chat_emote_hash)};
}

}  // namespace brindlecot_dat::file_type::chat_pose_table
