#include "brindlecot_content/soul_emote.hpp"

#include <utility>

namespace brindlecot_content::soul_emote {

using brindlecot_dat::file_type::chat_pose_table::ChatPoseTable;
using brindlecot_dat::file_type::chat_pose_table::ChatPoseTableView;

struct CatalogTexts {
  brindlecot_dat::utils::ByteBuffer bytes;
  brindlecot_dat::utils::TextArena copies;
};

namespace {

// Both maps from the entries in the table's order; repeated keys keep the
// entry read last, as the table's hash maps do. Each list is released once
// its map is built, so the two are never held twice at once.
SoulEmoteCatalog build_catalog(ChatPoseTableView&& view, std::shared_ptr<CatalogTexts> texts) {
  SoulEmoteCatalog catalog;
  // Poses first: their list is the larger, and once released its memory
  // can hold the token map.
  {
    const auto entries = std::move(view.chat_emote_entries);
    catalog.poses = SortedTextMap<SoulEmotePose>(
        entries.size(), [&entries](std::size_t i) { return entries[i].pose; },
        [&entries](std::size_t i) {
          const auto& e = entries[i];
          return std::pair{e.pose, SoulEmotePose{e.pose, e.my_emote, e.other_emote}};
        },
        [&entries](std::size_t i) { __builtin_prefetch(&entries[i]); });
  }
  {
    // Tokens are looked up once, by resolve; the listing walks them.
    const auto entries = std::move(view.chat_pose_entries);
    catalog.tokens = SortedTextMap<SoulEmoteToken>(
        entries.size(), [&entries](std::size_t i) { return entries[i].token; },
        [&entries](std::size_t i) {
          const auto& e = entries[i];
          return std::pair{e.token, SoulEmoteToken{e.token, e.pose}};
        },
        [&entries](std::size_t i) { __builtin_prefetch(&entries[i]); }, Lookup::kSearch);
  }
  texts->copies = std::move(view.converted);
  catalog.texts = std::move(texts);
  return catalog;
}

}  // namespace

SoulEmoteCatalog SoulEmoteCatalog::from_table(const ChatPoseTable& table) {
  // The table's texts are copied into one arena and the hash maps walked
  // into entry lists: their keys are distinct, so the order is immaterial.
  ChatPoseTableView view;
  view.chat_pose_entries.reserve(table.chat_pose_hash.size());
  for (const auto& [token, pose] : table.chat_pose_hash) {
    view.chat_pose_entries.push_back({view.converted.store(token), view.converted.store(pose)});
  }
  view.chat_emote_entries.reserve(table.chat_emote_hash.size());
  for (const auto& [pose, data] : table.chat_emote_hash) {
    view.chat_emote_entries.push_back({view.converted.store(pose),
                                       view.converted.store(data.my_emote),
                                       view.converted.store(data.other_emote)});
  }
  return build_catalog(std::move(view), std::make_shared<CatalogTexts>());
}

brindlecot_dat::DecodeResult<SoulEmoteCatalog> SoulEmoteCatalog::from_table_bytes(
    brindlecot_dat::utils::ByteBuffer bytes) {
  brindlecot_dat::utils::ByteCursor cursor(std::move(bytes));
  auto viewOrErr = ChatPoseTableView::decode(cursor);
  if (!viewOrErr) return tl::make_unexpected(std::move(viewOrErr).error());
  // Taking the buffer out of the cursor moves only its handle; the views
  // into it stay valid.
  auto texts = std::make_shared<CatalogTexts>();
  texts->bytes = std::move(cursor).take_buffer();
  return build_catalog(std::move(*viewOrErr), std::move(texts));
}

std::optional<SoulEmoteResolution> SoulEmoteCatalog::resolve(
    std::string_view token) const noexcept {
  const SoulEmoteToken* found = tokens.find(token);
  if (found == nullptr) return std::nullopt;
  SoulEmoteResolution resolution{found->token, found->pose, std::nullopt, std::nullopt};
  if (const SoulEmotePose* pose = poses.find(found->pose)) {
    resolution.my_emote = pose->my_emote;
    resolution.other_emote = pose->other_emote;
  }
  return resolution;
}

}  // namespace brindlecot_content::soul_emote
