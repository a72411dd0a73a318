// The ordered index behind the soul-emote catalog's maps: entries of a list
// in ascending order of their text keys, compared as unsigned bytes, a key
// before its extensions.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

namespace brindlecot_content::soul_emote::detail {

// The first 8 bytes of a key, big-endian and zero-padded. Keys in byte order
// have prefixes in numeric order, so keys whose prefixes differ compare as
// their prefixes do; only equal prefixes need the texts themselves.
inline std::uint64_t key_prefix(std::string_view key) noexcept {
  // One load of up to 8 bytes, made big-endian, rather than a loop over
  // them: every key of a table passes through here three times.
  std::array<unsigned char, 8> bytes{};
  if (!key.empty()) {
    std::memcpy(bytes.data(), key.data(), std::min<std::size_t>(key.size(), bytes.size()));
  }
  std::uint64_t word = 0;
  std::memcpy(&word, bytes.data(), bytes.size());
  return std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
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

// A key as sorting sees it: its prefix and length, and its entry's
// position in the list. Most comparisons need nothing else.
struct SortKey {
  std::uint64_t prefix;
  std::uint32_t position;
  // The key's length, or the largest value for longer keys; only lengths up
  // to 8 are compared.
  std::uint32_t length;
};

template <class KeyOf>
SortKey sort_key(std::size_t position, const KeyOf& key_of) {
  const std::string_view key = key_of(position);
  return {key_prefix(key), static_cast<std::uint32_t>(position),
          static_cast<std::uint32_t>(std::min<std::size_t>(key.size(), UINT32_MAX))};
}

// The sort keys of positions 0 to keys.size() - 1. The texts lie scattered
// over the table, so each is asked for a few keys before it is read.
template <class KeyOf>
void fill_sort_keys(std::span<SortKey> keys, const KeyOf& key_of) {
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i + kAhead < keys.size()) __builtin_prefetch(key_of(i + kAhead).data());
    keys[i] = sort_key(i, key_of);
  }
}

// Compares two keys, of two lists, reading their texts (key_of_a and
// key_of_b) only when the prefixes are equal and a key is longer than 8.
// Inlined into the sorts' comparisons, which call it a million times for
// the largest tables and mostly decide on the first line.
template <class KeyOfA, class KeyOfB>
[[gnu::always_inline]] inline int compare_keys(const SortKey& a, const KeyOfA& key_of_a,
                                               const SortKey& b, const KeyOfB& key_of_b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
  if (a.length <= 8 && b.length <= 8)
    return a.length < b.length ? -1 : (a.length > b.length ? 1 : 0);
  return compare_after_prefix(key_of_a(a.position), key_of_b(b.position));
}

// Sorts the positions of `keys.size()` entries, whose keys key_of(i) gives,
// by key. Of equal keys only the last in the list is kept, as in a hash map
// where a later insert replaces the value. Returns the number kept, which
// are then the first of `keys`, in key order.
template <class KeyOf>
std::size_t sort_by_key(std::span<SortKey> keys, const KeyOf& key_of) {
  fill_sort_keys(keys, key_of);
  // Ties on the key fall to the position, so the last of equal keys is the
  // last of its run.
  std::sort(keys.begin(), keys.end(), [&key_of](const SortKey& a, const SortKey& b) {
    const int c = compare_keys(a, key_of, b, key_of);
    return c != 0 ? c < 0 : a.position < b.position;
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i + 1 < keys.size() && compare_keys(keys[i], key_of, keys[i + 1], key_of) == 0) continue;
    keys[kept++] = keys[i];
  }
  return kept;
}

// For each key of one list, the rank of the equal key among the distinct
// `sorted` keys of another (as sort_by_key leaves them), or none: found(
// position in the first list, rank or nullopt). The first list's keys are
// sorted into `keys`, then both are walked side by side, one pass instead
// of a search per key.
template <class KeyOf, class SortedKeyOf, class Found>
void match_keys(std::span<SortKey> keys, const KeyOf& key_of, std::span<const SortKey> sorted,
                const SortedKeyOf& sorted_key_of, const Found& found) {
  fill_sort_keys(keys, key_of);
  std::sort(keys.begin(), keys.end(), [&key_of](const SortKey& a, const SortKey& b) {
    return compare_keys(a, key_of, b, key_of) < 0;
  });
  std::size_t rank = 0;
  for (const SortKey& key : keys) {
    while (rank < sorted.size() && compare_keys(sorted[rank], sorted_key_of, key, key_of) < 0) {
      ++rank;
    }
    const bool equal =
        rank < sorted.size() && compare_keys(sorted[rank], sorted_key_of, key, key_of) == 0;
    found(key.position, equal ? std::optional<std::size_t>(rank) : std::nullopt);
  }
}

// The entries of a list in key order: `order` holds the position in the
// list of each entry kept, by rank, and `prefixes` their key prefixes, which
// let a search skip most texts. It owns nothing: whoever builds it keeps
// the list and both arrays alive as long as the index, and since it cannot
// be copied, no copy can outlive them.
template <class Entry, std::string_view Entry::*Key>
class SortedTextIndex {
 public:
  SortedTextIndex() = default;
  SortedTextIndex(std::span<const Entry> entries, std::span<const std::uint32_t> order,
                  std::span<const std::uint64_t> prefixes) noexcept
      : entries_(entries), order_(order), prefixes_(prefixes) {}
  SortedTextIndex(const SortedTextIndex&) = delete;
  SortedTextIndex& operator=(const SortedTextIndex&) = delete;
  SortedTextIndex(SortedTextIndex&&) noexcept = default;
  SortedTextIndex& operator=(SortedTextIndex&&) noexcept = default;
  ~SortedTextIndex() = default;

  std::size_t size() const noexcept { return order_.size(); }
  // The entry of the given rank in key order.
  const Entry& operator[](std::size_t rank) const noexcept { return entries_[order_[rank]]; }
  // The position in the list of the entry of this rank.
  std::size_t position(std::size_t rank) const noexcept { return order_[rank]; }

  // How the key of the entry of this rank compares with `key`, whose prefix
  // is given: negative, zero or positive.
  int compare_at(std::size_t rank, std::uint64_t prefix, std::string_view key) const noexcept {
    if (prefixes_[rank] != prefix) return prefixes_[rank] < prefix ? -1 : 1;
    return compare_after_prefix((*this)[rank].*Key, key);
  }

  // The rank of the entry whose key is exactly `key`, if there is one.
  std::optional<std::size_t> find(std::string_view key) const noexcept {
    const std::uint64_t prefix = key_prefix(key);
    std::size_t lo = 0;
    std::size_t hi = size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (compare_at(mid, prefix, key) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo == size() || compare_at(lo, prefix, key) != 0) return std::nullopt;
    return lo;
  }

 private:
  std::span<const Entry> entries_;
  std::span<const std::uint32_t> order_;
  std::span<const std::uint64_t> prefixes_;
};

// Walks a map by rank; each step gives the map's value for that rank.
template <class Map>
class RankIterator {
 public:
  using value_type = typename Map::value_type;
  using difference_type = std::ptrdiff_t;

  RankIterator() = default;
  RankIterator(const Map* map, std::size_t rank) noexcept : map_(map), rank_(rank) {}

  value_type operator*() const noexcept { return map_->at(rank_); }
  RankIterator& operator++() noexcept {
    ++rank_;
    return *this;
  }
  friend bool operator==(const RankIterator& a, const RankIterator& b) noexcept {
    return a.rank_ == b.rank_;
  }

 private:
  const Map* map_ = nullptr;
  std::size_t rank_ = 0;
};

}  // namespace brindlecot_content::soul_emote::detail
