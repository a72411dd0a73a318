// The soul-emote catalog: which pose each chat token selects, and the two
// emote texts of each pose, in byte order of their keys.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brindlecot_dat/file_type/chat_pose_table.hpp"

namespace brindlecot_content::soul_emote {

// An immutable map from text keys, ordered by unsigned bytes (a prefix
// first). Stored as one sorted array: built in a single pass from a sorted
// list, and looked up by binary search.
template <class V>
class SortedTextMap {
 public:
  using value_type = std::pair<std::string, V>;

  SortedTextMap() = default;
  // Sorts stably by key; of equal keys the last is kept.
  explicit SortedTextMap(std::vector<value_type> pairs) {
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const value_type& a, const value_type& b) { return a.first < b.first; });
    entries_.reserve(pairs.size());
    for (auto& pair : pairs) {
      if (!entries_.empty() && entries_.back().first == pair.first) {
        entries_.back() = std::move(pair);
      } else {
        entries_.push_back(std::move(pair));
      }
    }
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }

  const V* find(std::string_view key) const noexcept {
    const auto it = std::lower_bound(
        entries_.begin(), entries_.end(), key,
        [](const value_type& entry, std::string_view k) { return std::string_view(entry.first) < k; });
    if (it == entries_.end() || it->first != key) return nullptr;
    return &it->second;
  }

 private:
  std::vector<value_type> entries_;
};

struct SoulEmoteToken {
  std::string token;
  std::string pose;
};

struct SoulEmotePose {
  std::string pose;
  std::string my_emote;
  std::string other_emote;
};

// Borrows from the catalog; valid while the catalog lives.
struct SoulEmoteResolution {
  std::string_view token;
  std::string_view pose;
  std::optional<std::string_view> my_emote;
  std::optional<std::string_view> other_emote;
};

struct SoulEmoteCatalog {
  SortedTextMap<SoulEmoteToken> tokens;
  SortedTextMap<SoulEmotePose> poses;

  // Copies every text out of the table, which the caller may then drop.
  static SoulEmoteCatalog from_table(
      const brindlecot_dat::file_type::chat_pose_table::ChatPoseTable& table);

  // Exact, case-sensitive lookup of the token, then of its pose.
  std::optional<SoulEmoteResolution> resolve(std::string_view token) const noexcept;
};

}  // namespace brindlecot_content::soul_emote
