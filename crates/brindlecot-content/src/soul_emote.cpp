// SPDX-License-Identifier: MIT
#include "brindlecot_content/soul_emote.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "sort_keys.hpp"

namespace brindlecot_content::soul_emote {

using brindlecot_dat::file_type::chat_pose_table::ChatPoseTable;
using brindlecot_dat::file_type::chat_pose_table::ChatPoseTableView;
using brindlecot_dat::utils::ReadMemory;

namespace {

// What an index keeps per entry: a rank's position and key prefix.
constexpr std::size_t kIndexBytesPerEntry = sizeof(std::uint32_t) + sizeof(std::uint64_t);

// The index of a list by key, its arrays in `memory`. Leaves the kept keys
// in key order at the front of `keys`, which holds one per entry.
template <class Entry, std::string_view Entry::*Key>
detail::SortedTextIndex<Entry, Key> index_by_key(std::span<const Entry> entries,
                                                 std::span<detail::SortKey> keys,
                                                 ReadMemory& memory) {
  const std::size_t kept =
      detail::sort_by_key(keys, [entries](std::size_t i) { return entries[i].*Key; });
  auto* const order = memory.allocate_array<std::uint32_t>(kept);
  auto* const prefixes = memory.allocate_array<std::uint64_t>(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    order[i] = keys[i].position;
    prefixes[i] = keys[i].prefix;
  }
  return {entries, {order, kept}, {prefixes, kept}};
}

template <class T>
std::span<T> allocate_span(ReadMemory& memory, std::size_t n) {
  return {memory.allocate_array<T>(n), n};
}

}  // namespace

std::optional<SoulEmotePose> SoulEmotePoses::find(std::string_view pose_name) const noexcept {
  const auto rank = index_.find(pose_name);
  if (!rank) return std::nullopt;
  return pose(*rank);
}

SoulEmoteTokens::value_type SoulEmoteTokens::operator[](std::size_t rank) const noexcept {
  // A walk reads the rows in order but their entries and texts scattered
  // over the table: ask for those of later rows now, each entry before its
  // texts.
  constexpr std::size_t kAhead = 8;
  if (rank + kAhead * 2 < rows_.size()) {
    const Row& ahead = rows_[rank + kAhead * 2];
    __builtin_prefetch(ahead.entry);
    __builtin_prefetch(ahead.pose_entry);
  }
  if (rank + kAhead < rows_.size()) {
    const Row& ahead = rows_[rank + kAhead];
    __builtin_prefetch(ahead.entry->token.data());
    if (ahead.pose_entry != nullptr) __builtin_prefetch(ahead.pose_entry->other_emote.data());
  }
  const Row& row = rows_[rank];
  std::optional<SoulEmotePose> pose_entry;
  if (const EmoteEntry* p = row.pose_entry) {
    pose_entry = SoulEmotePose{p->pose, p->my_emote, p->other_emote};
  }
  const PoseEntry& entry = *row.entry;
  return {entry.token, SoulEmoteToken{entry.token, entry.pose, pose_entry}};
}

std::optional<SoulEmoteToken> SoulEmoteTokens::find(std::string_view token) const noexcept {
  const auto rank = index_.find(token);
  if (!rank) return std::nullopt;
  return (*this)[*rank].second;
}

SoulEmoteCatalog::SoulEmoteCatalog(ChatPoseTableView view) {
  const auto poses = view.chat_emote_entries;
  const auto tokens = view.chat_pose_entries;
  // The indexes and rows, kept with the catalog, and the padding that
  // aligns each of their five arrays; repeated keys leave some of this room
  // unused.
  memory_ = std::make_unique<ReadMemory>(poses.size() * kIndexBytesPerEntry +
                                         tokens.size() * (kIndexBytesPerEntry + sizeof(Row)) +
                                         5 * alignof(std::max_align_t));
  ReadMemory& memory = *memory_;
  // The sort keys serve only while building, one list at a time: released
  // with this scope.
  ReadMemory scratch(std::max(poses.size(), tokens.size()) * sizeof(detail::SortKey));
  const auto keys = allocate_span<detail::SortKey>(scratch, std::max(poses.size(), tokens.size()));
  // Repeated keys keep the entry read last, as the table's hash maps do.
  poses_.index_ = index_by_key<SoulEmotePoses::EmoteEntry, &SoulEmotePoses::EmoteEntry::pose>(
      poses, keys.first(poses.size()), memory);
  tokens_.index_ = index_by_key<SoulEmoteTokens::PoseEntry, &SoulEmoteTokens::PoseEntry::token>(
      tokens, keys.first(tokens.size()), memory);
  // Each token's pose is found once, here, so that listing and resolving
  // need no search for it. The rows are filled in key order, and the
  // tokens' pose names then matched against the poses, which are in that
  // order already: one sort and one pass, where a search per token would
  // miss the cache at every step.
  const std::size_t count = tokens_.size();
  const auto rows = allocate_span<Row>(memory, count);
  for (std::size_t rank = 0; rank < count; ++rank) {
    std::construct_at(&rows[rank], Row{&tokens_.index_[rank], nullptr});
  }
  detail::match_keys(
      keys.first(count), [rows](std::size_t rank) { return rows[rank].entry->pose; }, poses_.index_,
      [&](std::size_t rank, std::optional<std::size_t> pose) {
        if (pose) rows[rank].pose_entry = &poses_.index_[*pose];
      });
  tokens_.rows_ = rows;
  store_ = std::move(view.store);
}

SoulEmoteCatalog SoulEmoteCatalog::from_table(const ChatPoseTable& table) {
  return SoulEmoteCatalog(ChatPoseTableView::copy_of(table));
}

brindlecot_dat::DecodeResult<SoulEmoteCatalog> SoulEmoteCatalog::from_table_bytes(
    brindlecot_dat::utils::ByteBuffer bytes) {
  auto viewOrErr = ChatPoseTableView::decode(std::move(bytes));
  if (!viewOrErr) return tl::make_unexpected(std::move(viewOrErr).error());
  return SoulEmoteCatalog(std::move(*viewOrErr));
}

std::optional<SoulEmoteResolution> SoulEmoteCatalog::resolve(std::string_view token) const {
  const auto found = tokens_.find(token);
  if (!found) return std::nullopt;
  SoulEmoteResolution resolution{std::string(found->token), std::string(found->pose), std::nullopt,
                                 std::nullopt};
  if (found->pose_entry) {
    resolution.my_emote.emplace(found->pose_entry->my_emote);
    resolution.other_emote.emplace(found->pose_entry->other_emote);
  }
  return resolution;
}

}  // namespace brindlecot_content::soul_emote
