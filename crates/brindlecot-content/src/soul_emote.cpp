#include "brindlecot_content/soul_emote.hpp"

#include <cstdint>
#include <type_traits>

namespace brindlecot_content::soul_emote {

namespace {

template <class Entry>
struct Keyed {
  std::uint64_t prefix;
  Entry* entry;
};

// The map's entries in the map's iteration order, then stably sorted by key.
// Pointers rather than the pairs: a merge sort moves each element about
// log2(n) times, and this way each text is copied once, straight into the
// catalog. Each pointer carries its key's prefix, so that most comparisons
// need not reach the entries scattered over the heap.
template <class Map>
auto by_key(Map& map) {
  using Entry = std::remove_reference_t<decltype(*map.begin())>;
  std::vector<Keyed<Entry>> order;
  order.reserve(map.size());
  for (auto& entry : map) order.push_back({key_prefix(entry.first), &entry});
  std::stable_sort(order.begin(), order.end(), [](const Keyed<Entry>& a, const Keyed<Entry>& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return a.entry->first < b.entry->first;
  });
  return order;
}

// Keys are always copied (a hash map's keys are const); values are moved
// out when the caller hands the table over, which saves an allocation and
// a copy for every long emote text.
template <class Table>
SoulEmoteCatalog build_catalog(Table& table) {
  constexpr bool kMove = !std::is_const_v<Table>;
  const auto take = [](auto& text) -> std::string {
    if constexpr (kMove) {
      return std::move(text);
    } else {
      return text;
    }
  };
  std::vector<std::pair<std::string, SoulEmoteToken>> tokens;
  tokens.reserve(table.chat_pose_hash.size());
  for (const auto& keyed : by_key(table.chat_pose_hash)) {
    auto& [token, pose] = *keyed.entry;
    tokens.emplace_back(token, SoulEmoteToken{token, take(pose)});
  }
  std::vector<std::pair<std::string, SoulEmotePose>> poses;
  poses.reserve(table.chat_emote_hash.size());
  for (const auto& keyed : by_key(table.chat_emote_hash)) {
    auto& [pose, data] = *keyed.entry;
    poses.emplace_back(pose, SoulEmotePose{pose, take(data.my_emote), take(data.other_emote)});
  }
  return {SortedTextMap<SoulEmoteToken>(SortedTextMap<SoulEmoteToken>::sorted, std::move(tokens)),
          SortedTextMap<SoulEmotePose>(SortedTextMap<SoulEmotePose>::sorted, std::move(poses))};
}

}  // namespace

SoulEmoteCatalog SoulEmoteCatalog::from_table(
    const brindlecot_dat::file_type::chat_pose_table::ChatPoseTable& table) {
  return build_catalog(table);
}

SoulEmoteCatalog SoulEmoteCatalog::from_table(
    brindlecot_dat::file_type::chat_pose_table::ChatPoseTable&& table) {
  return build_catalog(table);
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
