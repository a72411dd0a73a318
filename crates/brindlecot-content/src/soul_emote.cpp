#include "brindlecot_content/soul_emote.hpp"

namespace brindlecot_content::soul_emote {

SoulEmoteCatalog SoulEmoteCatalog::from_table(
    const brindlecot_dat::file_type::chat_pose_table::ChatPoseTable& table) {
  std::vector<std::pair<std::string, SoulEmoteToken>> tokens;
  tokens.reserve(table.chat_pose_hash.size());
  for (const auto& [token, pose] : table.chat_pose_hash) {
    tokens.emplace_back(token, SoulEmoteToken{token, pose});
  }
  std::vector<std::pair<std::string, SoulEmotePose>> poses;
  poses.reserve(table.chat_emote_hash.size());
  for (const auto& [pose, data] : table.chat_emote_hash) {
    poses.emplace_back(pose, SoulEmotePose{pose, data.my_emote, data.other_emote});
  }
  return {SortedTextMap<SoulEmoteToken>(std::move(tokens)),
          SortedTextMap<SoulEmotePose>(std::move(poses))};
}

std::optional<SoulEmoteResolution> SoulEmoteCatalog::resolve(std::string_view token) const noexcept {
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
