// SPDX-License-Identifier: MIT
#include "brindlecot_content/table_edit.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "brindlecot_content/soul_emote.hpp"
#include "brindlecot_dat/error.hpp"

namespace brindlecot_content::soul_emote {

using List = EncodeError::List;

namespace {

// Whether the catalog is the one the table describes, proved by a walk in
// key order without a lookup: each key of the catalog names the entry it
// was taken from, which must be an entry not marked discarded with the same
// texts. The catalog's keys are distinct, so they name distinct entries; as
// many as the table has unmarked, they name all of them. False says only
// that this proof failed (an encoder that moved entries gives the same
// catalog from other positions): the search by key then decides.
bool matches_by_position(const EditableChatPoseTable& table, const SoulEmoteCatalog& catalog,
                         std::vector<std::size_t>& without) {
  const auto& tokens = catalog.tokens();
  const auto& poses = catalog.poses();
  const auto& pose_entries = table.chat_pose_entries;
  const auto& emote_entries = table.chat_emote_entries;
  std::size_t token_count = 0;
  for (const auto& e : pose_entries) token_count += e.discarded ? 0 : 1;
  std::size_t pose_count = 0;
  for (const auto& e : emote_entries) pose_count += e.discarded ? 0 : 1;
  if (tokens.size() != token_count || poses.size() != pose_count) return false;
  for (std::size_t rank = 0; rank < tokens.size(); ++rank) {
    const std::size_t at = tokens.position(rank);
    const auto [key, token] = tokens[rank];
    if (at >= pose_entries.size()) return false;
    const auto& e = pose_entries[at];
    if (e.discarded || e.token.text != key || e.pose.text != token.pose) return false;
    if (!token.pose_entry) without.push_back(at);
  }
  for (std::size_t rank = 0; rank < poses.size(); ++rank) {
    const std::size_t at = poses.position(rank);
    const auto [key, pose] = poses[rank];
    if (at >= emote_entries.size()) return false;
    const auto& e = emote_entries[at];
    if (e.discarded || e.pose.text != key || e.my_emote.text != pose.my_emote ||
        e.other_emote.text != pose.other_emote) {
      return false;
    }
  }
  std::sort(without.begin(), without.end());
  return true;
}

// The same comparison by looking up each unmarked entry's key: slower, and
// it names the first entry that differs.
std::optional<EncodeError> matches_by_key(const EditableChatPoseTable& table,
                                          const SoulEmoteCatalog& catalog,
                                          std::vector<std::size_t>& without) {
  const auto& tokens = catalog.tokens();
  const auto& poses = catalog.poses();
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
  return std::nullopt;
}

// The catalog the bytes give, or why they give none.
brindlecot_dat::Expected<SoulEmoteCatalog, EncodeError> catalog_of(
    std::span<const std::uint8_t> bytes) {
  auto catalogOrErr = SoulEmoteCatalog::from_table_bytes(brindlecot_dat::utils::ByteBuffer(bytes));
  if (!catalogOrErr) {
    return tl::make_unexpected(EncodeError{
        List::kTable, 0, "",
        fmt::format("the encoded table does not decode: {}", catalogOrErr.error().cause_text())});
  }
  return std::move(*catalogOrErr);
}

}  // namespace

std::optional<EncodeError> check_encoded(const EditableChatPoseTable& table,
                                         std::span<const std::uint8_t> bytes,
                                         std::vector<std::size_t>* without_emotes) {
  auto catalogOrErr = catalog_of(bytes);
  if (!catalogOrErr) return std::move(catalogOrErr.error());
  std::vector<std::size_t> without;
  if (!matches_by_position(table, *catalogOrErr, without)) {
    without.clear();
    if (auto mismatch = matches_by_key(table, *catalogOrErr, without)) return mismatch;
  }
  if (without_emotes != nullptr) *without_emotes = std::move(without);
  return std::nullopt;
}

brindlecot_dat::Expected<brindlecot_dat::utils::ByteBuffer, EncodeError> encode_checked(
    const EditableChatPoseTable& table, std::vector<std::size_t>* without_emotes) {
  // The marks are checked only where the catalog does not prove them (a
  // wrong mark leaves a key at an entry marked discarded, or one key fewer
  // than the entries not marked), and then first, so that the refusals are
  // encode()'s, in its order.
  auto bytesOrErr = table.encode_as_marked();
  if (!bytesOrErr) {
    if (auto marks = table.check_marks(); !marks) return tl::make_unexpected(marks.error());
    return bytesOrErr;
  }
  auto catalogOrErr = catalog_of(bytesOrErr->span());
  std::vector<std::size_t> without;
  if (!catalogOrErr || !matches_by_position(table, *catalogOrErr, without)) {
    if (auto marks = table.check_marks(); !marks) return tl::make_unexpected(marks.error());
    if (!catalogOrErr) return tl::make_unexpected(std::move(catalogOrErr.error()));
    without.clear();
    if (auto mismatch = matches_by_key(table, *catalogOrErr, without)) {
      return tl::make_unexpected(std::move(*mismatch));
    }
  }
  if (without_emotes != nullptr) *without_emotes = std::move(without);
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
