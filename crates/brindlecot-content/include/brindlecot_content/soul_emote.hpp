// The soul-emote catalog: which pose each chat token selects, and the two
// emote texts of each pose, in byte order of their keys.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brindlecot_dat/file_type/chat_pose_table.hpp"

namespace brindlecot_content::soul_emote {

// The first 8 bytes of a key, big-endian and zero-padded. Keys in byte order
// have prefixes in numeric order, so keys whose prefixes differ compare as
// their prefixes do; only equal prefixes need the texts themselves.
inline std::uint64_t key_prefix(std::string_view key) noexcept {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    prefix = (prefix << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0U);
  }
  return prefix;
}

// An immutable map from text keys, ordered by unsigned bytes (a prefix
// first). Stored as one sorted array: built in a single pass from a sorted
// list, and looked up by binary search.
template <class V>
class SortedTextMap {
 public:
  using value_type = std::pair<std::string, V>;

  // Marks pairs that are already in key order.
  struct SortedTag {};
  static constexpr SortedTag sorted{};

  SortedTextMap() = default;
  // Sorts stably by key; of equal keys the last is kept.
  explicit SortedTextMap(std::vector<value_type> pairs) : entries_(std::move(pairs)) {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const value_type& a, const value_type& b) { return a.first < b.first; });
    keep_last_of_equal_keys();
  }
  // Pairs already stably sorted by key; of equal keys the last is kept.
  SortedTextMap(SortedTag, std::vector<value_type> pairs) : entries_(std::move(pairs)) {
    keep_last_of_equal_keys();
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }

  const V* find(std::string_view key) const noexcept {
    // The search runs on the compact prefix array, which stays in cache,
    // and reads entries only among keys that share the prefix.
    const std::uint64_t prefix = key_prefix(key);
    const auto lo = std::lower_bound(prefixes_.begin(), prefixes_.end(), prefix);
    const auto hi = std::upper_bound(lo, prefixes_.end(), prefix);
    const auto it = std::lower_bound(entries_.begin() + (lo - prefixes_.begin()),
                                     entries_.begin() + (hi - prefixes_.begin()), key,
                                     [](const value_type& entry, std::string_view k) {
                                       return std::string_view(entry.first) < k;
                                     });
    if (it == entries_.end() || it->first != key) return nullptr;
    return &it->second;
  }

 private:
  // Compacts in place: a second array would double the peak memory of the
  // largest tables. Then indexes the keys' prefixes.
  void keep_last_of_equal_keys() {
    auto out = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (out != entries_.begin() && std::prev(out)->first == it->first) {
        *std::prev(out) = std::move(*it);
      } else {
        if (out != it) *out = std::move(*it);
        ++out;
      }
    }
    entries_.erase(out, entries_.end());
    prefixes_.reserve(entries_.size());
    for (const auto& entry : entries_) prefixes_.push_back(key_prefix(entry.first));
  }

  std::vector<value_type> entries_;
  // key_prefix of each entry's key, in the same order.
  std::vector<std::uint64_t> prefixes_;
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
  // The same for a table the caller no longer needs: its values are moved
  // into the catalog instead of copied, and it is left holding empty texts.
  static SoulEmoteCatalog from_table(
      brindlecot_dat::file_type::chat_pose_table::ChatPoseTable&& table);

  // Exact, case-sensitive lookup of the token, then of its pose.
  std::optional<SoulEmoteResolution> resolve(std::string_view token) const noexcept;
};

}  // namespace brindlecot_content::soul_emote
