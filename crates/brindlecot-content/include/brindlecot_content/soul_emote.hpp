// The soul-emote catalog: which pose each chat token selects, and the two
// emote texts of each pose, in byte order of their keys.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/file_type/chat_pose_table.hpp"
#include "brindlecot_dat/utils.hpp"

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
// first). Stored as one sorted array, looked up by binary search. Keys are
// views: whoever builds the map keeps their texts alive as long as it.
template <class V>
class SortedTextMap {
 public:
  using value_type = std::pair<std::string_view, V>;

  SortedTextMap() = default;
  // Sorts by key; of equal keys the one given last is kept.
  explicit SortedTextMap(const std::vector<value_type>& pairs)
      : SortedTextMap(pairs.size(), [&pairs](std::size_t i) { return pairs[i].first; },
                      [&pairs](std::size_t i) { return pairs[i]; }) {}

  // The general form: `count` entries, the key of entry i from key_of(i) and
  // the whole pair from make(i), called once for each entry kept, in key
  // order. Sorts an index rather than the entries, so each entry is made
  // exactly once and straight into its place.
  template <class KeyOf, class Make>
  SortedTextMap(std::size_t count, KeyOf key_of, Make make) {
    struct Keyed {
      std::uint64_t prefix;
      std::size_t index;
    };
    brindlecot_dat::utils::BulkVector<Keyed> order;
    order.reserve(count);
    for (std::size_t i = 0; i < count; ++i) order.push_back({key_prefix(key_of(i)), i});
    // Ties on the key fall to the input position, which makes the unstable
    // sort give what a stable one would.
    std::sort(order.begin(), order.end(), [&key_of](const Keyed& a, const Keyed& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      const std::string_view ka = key_of(a.index);
      const std::string_view kb = key_of(b.index);
      if (ka != kb) return ka < kb;
      return a.index < b.index;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      kept += static_cast<std::size_t>(i + 1 == order.size() ||
                                       order[i + 1].prefix != order[i].prefix ||
                                       key_of(order[i + 1].index) != key_of(order[i].index));
    }
    entries_.reserve(kept);
    prefixes_.reserve(kept);
    for (std::size_t i = 0; i < order.size(); ++i) {
      // Of a run of equal keys only the last, the one given last, is kept.
      if (i + 1 < order.size() && order[i + 1].prefix == order[i].prefix &&
          key_of(order[i + 1].index) == key_of(order[i].index)) {
        continue;
      }
      entries_.push_back(make(order[i].index));
      prefixes_.push_back(order[i].prefix);
    }
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }

  const V* find(std::string_view key) const noexcept {
    // The search runs on the compact prefix array and reads entries only
    // among keys that share the key's prefix: usually none or one.
    const std::uint64_t prefix = key_prefix(key);
    const std::size_t n = prefixes_.size();
    const std::size_t lo = first_prefix_not_below(prefix);
    if (lo == n || prefixes_[lo] != prefix) return nullptr;
    // The end of the run of equal prefixes, by galloping: a run is short in
    // real tables but may cover the whole map in a crafted one.
    std::size_t last_equal = lo;
    std::size_t step = 1;
    std::size_t bound = lo + 1;
    while (bound < n && prefixes_[bound] == prefix) {
      last_equal = bound;
      step *= 2;
      bound = step < n - last_equal ? last_equal + step : n;
    }
    const auto run_end = std::upper_bound(prefixes_.begin() + static_cast<std::ptrdiff_t>(last_equal),
                                          prefixes_.begin() + static_cast<std::ptrdiff_t>(bound),
                                          prefix);
    const auto first = entries_.begin() + static_cast<std::ptrdiff_t>(lo);
    const auto last = entries_.begin() + (run_end - prefixes_.begin());
    const auto it = std::lower_bound(
        first, last, key,
        [](const value_type& entry, std::string_view k) { return entry.first < k; });
    if (it == last || it->first != key) return nullptr;
    return &it->second;
  }

 private:
  // The first position whose prefix is not below `prefix`. Without
  // branches on the comparisons, which no predictor can guess.
  std::size_t first_prefix_not_below(std::uint64_t prefix) const noexcept {
    std::size_t len = prefixes_.size();
    if (len == 0) return 0;
    const std::uint64_t* base = prefixes_.data();
    while (len > 1) {
      const std::size_t half = len / 2;
      base += base[half - 1] < prefix ? half : 0;
      len -= half;
    }
    return static_cast<std::size_t>(base - prefixes_.data()) + (*base < prefix ? 1 : 0);
  }

  brindlecot_dat::utils::BulkVector<value_type> entries_;
  // key_prefix of each entry's key, in the same order.
  brindlecot_dat::utils::BulkVector<std::uint64_t> prefixes_;
};

// The texts below are views of text the catalog owns; they are valid while
// the catalog, or a copy of it, exists.
struct SoulEmoteToken {
  std::string_view token;
  std::string_view pose;
};

struct SoulEmotePose {
  std::string_view pose;
  std::string_view my_emote;
  std::string_view other_emote;
};

// Borrows from the catalog; valid while the catalog lives.
struct SoulEmoteResolution {
  std::string_view token;
  std::string_view pose;
  std::optional<std::string_view> my_emote;
  std::optional<std::string_view> other_emote;
};

// Where the catalog's texts live: the table's own bytes, for texts stored as
// their UTF-8, and copies of the rest.
struct CatalogTexts;

struct SoulEmoteCatalog {
  SortedTextMap<SoulEmoteToken> tokens;
  SortedTextMap<SoulEmotePose> poses;
  // Owns every text of both maps. Copies of the catalog share it: nothing
  // in a catalog changes after it is built.
  std::shared_ptr<const CatalogTexts> texts;

  // Copies every text out of the table, which the caller may then drop.
  static SoulEmoteCatalog from_table(
      const brindlecot_dat::file_type::chat_pose_table::ChatPoseTable& table);
  // Decodes a chat pose table from its file's bytes (from position 0) and
  // builds the catalog, keeping the bytes as the store of its texts. The
  // same catalog as ChatPoseTable::decode and from_table give, and the same
  // error when the bytes do not decode, without the hash maps in between.
  [[nodiscard]] static brindlecot_dat::DecodeResult<SoulEmoteCatalog> from_table_bytes(
      brindlecot_dat::utils::ByteBuffer bytes);

  // Exact, case-sensitive lookup of the token, then of its pose.
  std::optional<SoulEmoteResolution> resolve(std::string_view token) const noexcept;
};

}  // namespace brindlecot_content::soul_emote
