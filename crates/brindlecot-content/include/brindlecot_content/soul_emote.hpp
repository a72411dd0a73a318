// The soul-emote catalog: which pose each chat token selects, and the two
// emote texts of each pose, in byte order of their keys.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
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

// Compares two keys that have the same prefix. Past the prefix only the
// bytes after the eighth can differ, and the lengths: up to 8 bytes, equal
// prefixes and equal lengths mean equal keys, without reading the texts.
inline int compare_after_prefix(std::string_view a, std::string_view b) noexcept {
  if (a.size() > 8 || b.size() > 8) {
    const std::string_view tail_a = a.size() > 8 ? a.substr(8) : std::string_view();
    const std::string_view tail_b = b.size() > 8 ? b.substr(8) : std::string_view();
    return tail_a.compare(tail_b);
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// A hash of the whole key, given its prefix. Collisions, even made on
// purpose, cost only time: lookups fall back to the binary search.
inline std::uint64_t key_hash(std::string_view key, std::uint64_t prefix) noexcept {
  const auto mix = [](std::uint64_t x) {
    x ^= x >> 32;
    x *= 0x9E3779B97F4A7C15ULL;
    x ^= x >> 29;
    return x;
  };
  std::uint64_t h = mix(prefix ^ (key.size() * 0xD6E8FEB86659FD93ULL));
  for (std::size_t i = 8; i < key.size(); i += 8) {
    std::uint64_t chunk = 0;
    for (std::size_t j = i; j < key.size() && j < i + 8; ++j) {
      chunk = (chunk << 8) | static_cast<unsigned char>(key[j]);
    }
    h = mix(h ^ chunk);
  }
  return h;
}

// How a SortedTextMap answers find: through a hash index (fast, for maps
// looked up once per entry or more), or by binary search alone (no extra
// memory, for maps looked up a few times).
enum class Lookup { kHashed, kSearch };

// An immutable map from text keys, ordered by unsigned bytes (a prefix
// first). Stored as one sorted array, walked in order; looked up through a
// hash index over it, or by binary search where the index cannot say. Keys
// are views: whoever builds the map keeps their texts alive as long as it.
template <class V>
class SortedTextMap {
 public:
  using value_type = std::pair<std::string_view, V>;

  SortedTextMap() = default;
  // Sorts by key; of equal keys the one given last is kept.
  explicit SortedTextMap(const std::vector<value_type>& pairs)
      : SortedTextMap(
            pairs.size(), [&pairs](std::size_t i) { return pairs[i].first; },
            [&pairs](std::size_t i) { return pairs[i]; }) {}

  // The general form: `count` entries, the key of entry i from key_of(i) and
  // the whole pair from make(i), called once for each entry kept, in key
  // order. Sorts an index rather than the entries, so each entry is made
  // exactly once and straight into its place. prefetch(i) is called a few
  // entries ahead of make(i), to start fetching what make(i) will read.
  template <class KeyOf, class Make, class Prefetch = void (*)(std::size_t)>
  SortedTextMap(
      std::size_t count, KeyOf key_of, Make make, Prefetch prefetch = [](std::size_t /*index*/) {},
      Lookup lookup = Lookup::kHashed) {
    if (count > kMaxEntries) throw std::length_error("SortedTextMap: too many entries");
    // Prefix and hash are taken in one pass over the keys in input order,
    // which is the order their texts lie in memory. Without an index no
    // hash is needed.
    struct Keyed {
      std::uint64_t prefix;
      std::uint32_t index;
      std::uint32_t hash;
    };
    brindlecot_dat::utils::BulkVector<Keyed> order;
    order.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view key = key_of(i);
      const std::uint64_t prefix = key_prefix(key);
      const auto hash =
          lookup == Lookup::kHashed ? static_cast<std::uint32_t>(key_hash(key, prefix)) : 0U;
      order.push_back({prefix, static_cast<std::uint32_t>(i), hash});
    }
    // Ties on the key fall to the input position, which makes the unstable
    // sort give what a stable one would.
    std::sort(order.begin(), order.end(), [&key_of](const Keyed& a, const Keyed& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      const int c = compare_after_prefix(key_of(a.index), key_of(b.index));
      return c != 0 ? c < 0 : a.index < b.index;
    });
    // Of a run of equal keys only the last, the one given last, is kept.
    const auto superseded = [&](std::size_t i) {
      return i + 1 < order.size() && order[i + 1].prefix == order[i].prefix &&
             compare_after_prefix(key_of(order[i + 1].index), key_of(order[i].index)) == 0;
    };
    std::size_t kept = 0;
    for (std::size_t i = 0; i < order.size(); ++i) kept += superseded(i) ? 0 : 1;
    entries_.reserve(kept);
    prefixes_.reserve(kept);
    std::size_t slots = 0;
    if (kept != 0 && lookup == Lookup::kHashed) {
      slots = 2;
      while (slots < 2 * kept) slots *= 2;
      slots_.assign(slots, 0);
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
      // The entries are read in key order, scattered over memory; asking
      // for one a few steps ahead hides most of the wait.
      constexpr std::size_t kAhead = 8;
      if (i + kAhead < order.size()) prefetch(order[i + kAhead].index);
      if (superseded(i)) continue;
      if (slots != 0) index_entry(entries_.size(), order[i].hash);
      entries_.push_back(make(order[i].index));
      prefixes_.push_back(order[i].prefix);
    }
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }

  const V* find(std::string_view key) const noexcept {
    const std::uint64_t prefix = key_prefix(key);
    if (!slots_.empty()) {
      const std::size_t mask = slots_.size() - 1;
      std::size_t slot = static_cast<std::uint32_t>(key_hash(key, prefix)) & mask;
      for (std::size_t probe = 0; probe < kMaxProbes; ++probe, slot = (slot + 1) & mask) {
        const std::uint32_t filled = slots_[slot];
        // Slots are never emptied, so an empty one ends every probe
        // sequence that could hold the key, indexed or not.
        if (filled == 0) return nullptr;
        const std::size_t i = filled - 1;
        if (holds(i, key, prefix)) return &entries_[i].second;
      }
      if (!overflowed_) return nullptr;
    }
    return binary_search(key, prefix);
  }

  // find for each key, into `found` (of the same length). Quicker than one
  // at a time when the map is large: each lookup waits on several memory
  // reads in a row, and a batch starts the reads of every key before it
  // needs any of them.
  void find_each(std::span<const std::string_view> keys, std::span<const V*> found) const noexcept {
    constexpr std::size_t kBatch = 32;
    std::array<std::uint64_t, kBatch> prefixes{};
    std::array<std::size_t, kBatch> home{};
    for (std::size_t first = 0; first < keys.size(); first += kBatch) {
      const std::size_t n = std::min(kBatch, keys.size() - first);
      if (slots_.empty()) {
        for (std::size_t k = 0; k < n; ++k) found[first + k] = find(keys[first + k]);
        continue;
      }
      const std::size_t mask = slots_.size() - 1;
      for (std::size_t k = 0; k < n; ++k) {
        const std::string_view key = keys[first + k];
        prefixes[k] = key_prefix(key);
        home[k] = static_cast<std::uint32_t>(key_hash(key, prefixes[k])) & mask;
        __builtin_prefetch(&slots_[home[k]]);
      }
      for (std::size_t k = 0; k < n; ++k) {
        if (const std::uint32_t filled = slots_[home[k]]; filled != 0) {
          __builtin_prefetch(&prefixes_[filled - 1]);
          __builtin_prefetch(&entries_[filled - 1]);
        }
      }
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t slot = home[k];
        const std::uint32_t filled = slots_[slot];
        const std::size_t i = filled - 1;
        // The usual case, the key in its home slot, with the reads already
        // under way; anything else takes the whole search.
        if (filled != 0 && holds(i, keys[first + k], prefixes[k])) {
          found[first + k] = &entries_[i].second;
        } else {
          found[first + k] = find(keys[first + k]);
        }
      }
    }
  }

 private:
  // Whether entry i has this key, whose prefix is given.
  bool holds(std::size_t i, std::string_view key, std::uint64_t prefix) const noexcept {
    return prefixes_[i] == prefix && compare_after_prefix(entries_[i].first, key) == 0;
  }

  static constexpr std::size_t kMaxEntries = 0xFFFFFFFEU;
  // Probes per lookup; a key that found no free slot within them is left
  // out of the index and found by binary search.
  static constexpr std::size_t kMaxProbes = 16;

  // Puts entry i into the first free slot of its probe sequence, if any.
  void index_entry(std::size_t i, std::uint32_t hash) noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash & mask;
    for (std::size_t probe = 0; probe < kMaxProbes; ++probe, slot = (slot + 1) & mask) {
      if (slots_[slot] == 0) {
        slots_[slot] = static_cast<std::uint32_t>(i + 1);
        return;
      }
    }
    overflowed_ = true;
  }

  const V* binary_search(std::string_view key, std::uint64_t prefix) const noexcept {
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
    const auto run_end =
        std::upper_bound(prefixes_.begin() + static_cast<std::ptrdiff_t>(last_equal),
                         prefixes_.begin() + static_cast<std::ptrdiff_t>(bound), prefix);
    const auto first = entries_.begin() + static_cast<std::ptrdiff_t>(lo);
    const auto last = entries_.begin() + (run_end - prefixes_.begin());
    const auto it =
        std::lower_bound(first, last, key, [](const value_type& entry, std::string_view k) {
          return compare_after_prefix(entry.first, k) < 0;
        });
    if (it == last || compare_after_prefix(it->first, key) != 0) return nullptr;
    return &it->second;
  }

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
  // Open addressing over the entries: 0 is a free slot, i + 1 is entry i.
  brindlecot_dat::utils::BulkVector<std::uint32_t> slots_;
  // Whether some key is missing from the index.
  bool overflowed_ = false;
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
  static brindlecot_dat::DecodeResult<SoulEmoteCatalog> from_table_bytes(
      brindlecot_dat::utils::ByteBuffer bytes);

  // Exact, case-sensitive lookup of the token, then of its pose.
  std::optional<SoulEmoteResolution> resolve(std::string_view token) const noexcept;
};

}  // namespace brindlecot_content::soul_emote
