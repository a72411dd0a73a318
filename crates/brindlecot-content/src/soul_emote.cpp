#include "brindlecot_content/soul_emote.hpp"

#include <algorithm>
#include <utility>

namespace brindlecot_content::soul_emote {

using brindlecot_dat::file_type::chat_pose_table::ChatPoseTable;
using brindlecot_dat::file_type::chat_pose_table::ChatPoseTableView;
using brindlecot_dat::utils::ReadMemory;

namespace {

// What building takes from the store's memory per entry, beyond the decoded
// lists: a sort key, then a rank's position and key prefix, and for a token
// its pose entry.
constexpr std::size_t kBuildBytesPerEntry =
    sizeof(detail::SortKey) + sizeof(std::uint32_t) + sizeof(std::uint64_t) + sizeof(void*);

// The index of a list by key, its arrays in `memory`; `scratch` holds at
// least one sort key per entry.
template <class Entry, std::string_view Entry::*Key>
detail::SortedTextIndex<Entry, Key> index_by_key(std::span<const Entry> entries,
                                                 std::span<detail::SortKey> scratch,
                                                 ReadMemory& memory) {
  const auto keys = scratch.first(entries.size());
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

}  // namespace

std::optional<SoulEmotePose> SoulEmotePoses::find(std::string_view pose_name) const noexcept {
  const auto rank = index_.find(pose_name);
  if (!rank) return std::nullopt;
  return pose(*rank);
}

SoulEmoteTokens::value_type SoulEmoteTokens::at(std::size_t rank) const noexcept {
  const Entry& e = index_[rank];
  std::optional<SoulEmotePose> pose_entry;
  if (const PoseEntry* p = pose_entries_[rank]) {
    pose_entry = SoulEmotePose{p->pose, p->my_emote, p->other_emote};
  }
  return {e.token, SoulEmoteToken{e.token, e.pose, pose_entry}};
}

std::optional<SoulEmoteToken> SoulEmoteTokens::find(std::string_view token) const noexcept {
  const auto rank = index_.find(token);
  if (!rank) return std::nullopt;
  return at(*rank).second;
}

SoulEmoteCatalog::SoulEmoteCatalog(ChatPoseTableView view) {
  ReadMemory& memory = view.store->memory();
  const std::size_t most = std::max(view.chat_pose_entries.size(), view.chat_emote_entries.size());
  const std::span<detail::SortKey> scratch(memory.allocate_array<detail::SortKey>(most), most);
  // Repeated keys keep the entry read last, as the table's hash maps do.
  poses_.index_ = index_by_key<SoulEmotePoses::Entry, &SoulEmotePoses::Entry::pose>(
      view.chat_emote_entries, scratch, memory);
  tokens_.index_ = index_by_key<SoulEmoteTokens::Entry, &SoulEmoteTokens::Entry::token>(
      view.chat_pose_entries, scratch, memory);
  // Each token's pose is looked up once, here, so that listing and resolving
  // need no search for it.
  const std::size_t count = tokens_.index_.size();
  auto* const pose_entries = memory.allocate_array<const SoulEmoteTokens::PoseEntry*>(count);
  for (std::size_t rank = 0; rank < count; ++rank) {
    const auto pose = poses_.index_.find(tokens_.index_[rank].pose);
    pose_entries[rank] = pose ? &poses_.index_[*pose] : nullptr;
  }
  tokens_.pose_entries_ = {pose_entries, count};
  store_ = std::move(view.store);
}

SoulEmoteCatalog SoulEmoteCatalog::from_table(const ChatPoseTable& table) {
  return SoulEmoteCatalog(ChatPoseTableView::copy_of(table, kBuildBytesPerEntry));
}

brindlecot_dat::DecodeResult<SoulEmoteCatalog> SoulEmoteCatalog::from_table_bytes(
    brindlecot_dat::utils::ByteBuffer bytes) {
  auto viewOrErr = ChatPoseTableView::decode(std::move(bytes), kBuildBytesPerEntry);
  if (!viewOrErr) return tl::make_unexpected(std::move(viewOrErr).error());
  return SoulEmoteCatalog(std::move(*viewOrErr));
}

std::optional<SoulEmoteResolution> SoulEmoteCatalog::resolve(
    std::string_view token) const noexcept {
  const auto found = tokens_.find(token);
  if (!found) return std::nullopt;
  SoulEmoteResolution resolution{found->token, found->pose, std::nullopt, std::nullopt};
  if (found->pose_entry) {
    resolution.my_emote = found->pose_entry->my_emote;
    resolution.other_emote = found->pose_entry->other_emote;
  }
  return resolution;
}

}  // namespace brindlecot_content::soul_emote
