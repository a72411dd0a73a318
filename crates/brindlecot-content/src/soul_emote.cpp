// SPDX-License-Identifier: MIT
#include "brindlecot_content/soul_emote.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "brindlecot_dat/byte_buffer.hpp"
#include "brindlecot_dat/file_type/chat_pose_table.hpp"
#include "brindlecot_dat/memory.hpp"
#include "sort_keys.hpp"
#include "sorted_text_index.hpp"

namespace brindlecot_content::soul_emote {

using brindlecot_dat::file_type::chat_pose_table::ChatPoseTable;
using brindlecot_dat::file_type::chat_pose_table::ChatPoseTableView;
using brindlecot_dat::utils::ReadMemory;
using PoseEntry = ChatPoseTableView::PoseEntry;
using EmoteEntry = ChatPoseTableView::EmoteEntry;

namespace detail {

struct TokenRow {
  const PoseEntry* entry;
  // Null when the token's pose is not one of the catalog's.
  const EmoteEntry* pose_entry;
};

struct CatalogData {
  CatalogData(ChatPoseTableView view, std::size_t memory_size)
      : table(std::move(view)), memory(memory_size) {}
  CatalogData(const CatalogData&) = delete;
  CatalogData& operator=(const CatalogData&) = delete;
  CatalogData(CatalogData&&) = delete;
  CatalogData& operator=(CatalogData&&) = delete;
  ~CatalogData() = default;

  // Own every text, list and array below; declared first, so destroyed
  // after them. The table's store holds its texts and entry lists, the
  // memory what building made from them.
  ChatPoseTableView table;
  ReadMemory memory;
  SortedTextIndex<EmoteEntry, &EmoteEntry::pose> poses;
  SortedTextIndex<PoseEntry, &PoseEntry::token> tokens;
  std::span<const TokenRow> rows;
};

}  // namespace detail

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

// The catalog's data: the view's lists indexed by key, and each token's
// row with its pose found.
std::unique_ptr<const detail::CatalogData> build_data(ChatPoseTableView view) {
  const auto poses = view.chat_emote_entries;
  const auto tokens = view.chat_pose_entries;
  // The indexes and rows, kept with the catalog, and the padding that
  // aligns each of their five arrays; repeated keys leave some of this room
  // unused.
  auto data = std::make_unique<detail::CatalogData>(
      std::move(view), poses.size() * kIndexBytesPerEntry +
                           tokens.size() * (kIndexBytesPerEntry + sizeof(detail::TokenRow)) +
                           5 * alignof(std::max_align_t));
  ReadMemory& memory = data->memory;
  // The sort keys serve only while building, one list at a time: released
  // with this scope.
  ReadMemory scratch(std::max(poses.size(), tokens.size()) * sizeof(detail::SortKey));
  const auto keys = allocate_span<detail::SortKey>(scratch, std::max(poses.size(), tokens.size()));
  // Repeated keys keep the entry read last, as the table's hash maps do.
  auto& pose_index = data->poses;
  auto& token_index = data->tokens;
  pose_index = index_by_key<EmoteEntry, &EmoteEntry::pose>(poses, keys.first(poses.size()), memory);
  token_index =
      index_by_key<PoseEntry, &PoseEntry::token>(tokens, keys.first(tokens.size()), memory);
  // Each token's pose is found once, here, so that listing and resolving
  // need no search for it. The rows are filled in key order, and the
  // tokens' pose names then matched against the poses, which are in that
  // order already: one sort and one pass, where a search per token would
  // miss the cache at every step.
  const std::size_t count = token_index.size();
  const auto rows = allocate_span<detail::TokenRow>(memory, count);
  for (std::size_t rank = 0; rank < count; ++rank) {
    std::construct_at(&rows[rank], detail::TokenRow{&token_index[rank], nullptr});
  }
  detail::match_keys(
      keys.first(count), [rows](std::size_t rank) { return rows[rank].entry->pose; }, pose_index,
      [&](std::size_t rank, std::optional<std::size_t> pose) {
        if (pose) rows[rank].pose_entry = &pose_index[*pose];
      });
  data->rows = rows;
  return data;
}

}  // namespace

SoulEmotePoses::value_type SoulEmotePoses::operator[](std::size_t rank) const noexcept {
  const EmoteEntry& e = data_->poses[rank];
  return {e.pose, SoulEmotePose{e.pose, e.my_emote, e.other_emote}};
}

std::optional<SoulEmotePose> SoulEmotePoses::find(std::string_view pose_name) const noexcept {
  if (data_ == nullptr) return std::nullopt;
  const auto rank = data_->poses.find(pose_name);
  if (!rank) return std::nullopt;
  return (*this)[*rank].second;
}

std::size_t SoulEmotePoses::position(std::size_t rank) const noexcept {
  return data_->poses.position(rank);
}

SoulEmoteTokens::value_type SoulEmoteTokens::operator[](std::size_t rank) const noexcept {
  // A walk reads the rows in order but their entries and texts scattered
  // over the table: ask for those of later rows now, each entry before its
  // texts.
  constexpr std::size_t kAhead = 8;
  if (rank + kAhead * 2 < size_) {
    const detail::TokenRow& ahead = rows_[rank + kAhead * 2];
    __builtin_prefetch(ahead.entry);
    __builtin_prefetch(ahead.pose_entry);
  }
  if (rank + kAhead < size_) {
    const detail::TokenRow& ahead = rows_[rank + kAhead];
    __builtin_prefetch(ahead.entry->token.data());
    if (ahead.pose_entry != nullptr) __builtin_prefetch(ahead.pose_entry->other_emote.data());
  }
  const detail::TokenRow& row = rows_[rank];
  std::optional<SoulEmotePose> pose_entry;
  if (const EmoteEntry* p = row.pose_entry) {
    pose_entry = SoulEmotePose{p->pose, p->my_emote, p->other_emote};
  }
  const PoseEntry& entry = *row.entry;
  return {entry.token, SoulEmoteToken{entry.token, entry.pose, pose_entry}};
}

std::optional<SoulEmoteToken> SoulEmoteTokens::find(std::string_view token) const noexcept {
  if (data_ == nullptr) return std::nullopt;
  const auto rank = data_->tokens.find(token);
  if (!rank) return std::nullopt;
  return (*this)[*rank].second;
}

std::size_t SoulEmoteTokens::position(std::size_t rank) const noexcept {
  return data_->tokens.position(rank);
}

SoulEmoteCatalog::SoulEmoteCatalog(std::unique_ptr<const detail::CatalogData> data) noexcept
    : data_(std::move(data)) {
  poses_.data_ = data_.get();
  poses_.size_ = data_->poses.size();
  tokens_.rows_ = data_->rows.data();
  tokens_.size_ = data_->rows.size();
  tokens_.data_ = data_.get();
}

SoulEmoteCatalog::SoulEmoteCatalog(SoulEmoteCatalog&& other) noexcept = default;
SoulEmoteCatalog& SoulEmoteCatalog::operator=(SoulEmoteCatalog&& other) noexcept = default;
SoulEmoteCatalog::~SoulEmoteCatalog() = default;

SoulEmoteCatalog SoulEmoteCatalog::from_table(const ChatPoseTable& table) {
  return SoulEmoteCatalog(build_data(ChatPoseTableView::copy_of(table)));
}

brindlecot_dat::DecodeResult<SoulEmoteCatalog> SoulEmoteCatalog::from_table_bytes(
    brindlecot_dat::utils::ByteBuffer bytes) {
  auto viewOrErr = ChatPoseTableView::decode(std::move(bytes));
  if (!viewOrErr) return tl::make_unexpected(std::move(viewOrErr).error());
  return SoulEmoteCatalog(build_data(std::move(*viewOrErr)));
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
