// SPDX-License-Identifier: MIT
#include "brindlecot_content/table_edit.hpp"

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "brindlecot_content/soul_emote.hpp"
#include "brindlecot_dat/error.hpp"

namespace brindlecot_content::soul_emote {

using List = EncodeError::List;

std::optional<EncodeError> check_encoded(const EditableChatPoseTable& table,
                                         std::span<const std::uint8_t> bytes,
                                         std::vector<std::size_t>* without_emotes) {
  auto catalogOrErr = SoulEmoteCatalog::from_table_bytes(brindlecot_dat::utils::ByteBuffer(bytes));
  if (!catalogOrErr) {
    return EncodeError{
        List::kTable, 0, "",
        fmt::format("the encoded table does not decode: {}", catalogOrErr.error().cause_text())};
  }
  const SoulEmoteCatalog& catalog = *catalogOrErr;
  const auto& tokens = catalog.tokens();
  const auto& poses = catalog.poses();
  std::vector<std::size_t> without;
  std::size_t token_count = 0;
  for (std::size_t i = 0; i < table.chat_pose_entries.size(); ++i) {
    const auto& e = table.chat_pose_entries[i];
    if (e.discarded) continue;
    ++token_count;
    const auto found = tokens.find(e.token.text);
    if (!found) {
      return EncodeError{List::kChatPoseHash, i, "token",
                         fmt::format("the encoded table has no token '{}'", e.token.text)};
    }
    if (found->pose != e.pose.text) {
      return EncodeError{List::kChatPoseHash, i, "pose",
                         fmt::format("the encoded table gives the token '{}' the pose '{}'",
                                     e.token.text, found->pose)};
    }
    if (!found->pose_entry) without.push_back(i);
  }
  std::size_t pose_count = 0;
  for (std::size_t i = 0; i < table.chat_emote_entries.size(); ++i) {
    const auto& e = table.chat_emote_entries[i];
    if (e.discarded) continue;
    ++pose_count;
    const auto found = poses.find(e.pose.text);
    if (!found) {
      return EncodeError{List::kChatEmoteHash, i, "pose",
                         fmt::format("the encoded table has no pose '{}'", e.pose.text)};
    }
    if (found->my_emote != e.my_emote.text) {
      return EncodeError{List::kChatEmoteHash, i, "my_emote",
                         fmt::format("the encoded table gives the pose '{}' the my_emote '{}'",
                                     e.pose.text, found->my_emote)};
    }
    if (found->other_emote != e.other_emote.text) {
      return EncodeError{List::kChatEmoteHash, i, "other_emote",
                         fmt::format("the encoded table gives the pose '{}' the other_emote '{}'",
                                     e.pose.text, found->other_emote)};
    }
  }
  // Every key found, so the counts tell whether the catalog holds more.
  if (tokens.size() != token_count || poses.size() != pose_count) {
    return EncodeError{List::kTable, 0, "",
                       fmt::format("the encoded table gives {} tokens and {} poses, not {} and {}",
                                   tokens.size(), poses.size(), token_count, pose_count)};
  }
  if (without_emotes != nullptr) *without_emotes = std::move(without);
  return std::nullopt;
}

brindlecot_dat::Expected<brindlecot_dat::utils::ByteBuffer, EncodeError> encode_checked(
    const EditableChatPoseTable& table, std::vector<std::size_t>* without_emotes) {
  auto bytesOrErr = table.encode();
  if (!bytesOrErr) return bytesOrErr;
  if (auto mismatch = check_encoded(table, bytesOrErr->span(), without_emotes)) {
    return tl::make_unexpected(std::move(*mismatch));
  }
  return bytesOrErr;
}

brindlecot_dat::Expected<brindlecot_dat::utils::ByteBuffer, DocumentError> encode_checked(
    const ChatPoseDocument& document, std::vector<std::size_t>* without_emotes) {
  auto bytesOrErr = encode_checked(document.table, without_emotes);
  if (!bytesOrErr) {
    EncodeError& e = bytesOrErr.error();
    return tl::make_unexpected(document.error_at(e.list, e.index, e.field, std::move(e.message)));
  }
  return std::move(*bytesOrErr);
}

}  // namespace brindlecot_content::soul_emote
