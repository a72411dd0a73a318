// The ordered index behind the soul-emote catalog's maps: entries of a list
// in ascending order of their text keys, compared as unsigned bytes, a key
// before its extensions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

namespace brindlecot_content::soul_emote::detail {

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

// A key's prefix and its entry's position in the list.
struct SortKey {
  std::uint64_t prefix;
  std::uint32_t position;
};

// Sorts the positions of `keys.size()` entries, whose keys key_of(i) gives,
// by key. Of equal keys only the last in the list is kept, as in a hash map
// where a later insert replaces the value. Returns the number kept, which
// are then the first of `keys`, in key order.
template <class KeyOf>
std::size_t sort_by_key(std::span<SortKey> keys, const KeyOf& key_of) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    keys[i] = SortKey{key_prefix(key_of(i)), static_cast<std::uint32_t>(i)};
  }
  // Ties on the key fall to the position, so the last of equal keys is the
  // last of its run.
  std::sort(keys.begin(), keys.end(), [&key_of](const SortKey& a, const SortKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const int c = compare_after_prefix(key_of(a.position), key_of(b.position));
    return c != 0 ? c < 0 : a.position < b.position;
  });
  const auto same_key = [&key_of](const SortKey& a, const SortKey& b) {
    return a.prefix == b.prefix &&
           compare_after_prefix(key_of(a.position), key_of(b.position)) == 0;
  };
  std::size_t kept = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i + 1 < keys.size() && same_key(keys[i], keys[i + 1])) continue;
    keys[kept++] = keys[i];
  }
  return kept;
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

  // The rank of the entry whose key is exactly `key`, if there is one.
  std::optional<std::size_t> find(std::string_view key) const noexcept {
    const std::uint64_t prefix = key_prefix(key);
    const auto first_equal = std::lower_bound(prefixes_.begin(), prefixes_.end(), prefix);
    const auto end_equal = std::upper_bound(first_equal, prefixes_.end(), prefix);
    // Within a run of equal prefixes the texts decide.
    std::size_t lo = static_cast<std::size_t>(first_equal - prefixes_.begin());
    std::size_t hi = static_cast<std::size_t>(end_equal - prefixes_.begin());
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (compare_after_prefix((*this)[mid].*Key, key) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo == static_cast<std::size_t>(end_equal - prefixes_.begin()) ||
        compare_after_prefix((*this)[lo].*Key, key) != 0) {
      return std::nullopt;
    }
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
  RankIterator operator++(int) noexcept {
    RankIterator before = *this;
    ++rank_;
    return before;
  }
  friend bool operator==(const RankIterator& a, const RankIterator& b) noexcept {
    return a.rank_ == b.rank_;
  }

 private:
  const Map* map_ = nullptr;
  std::size_t rank_ = 0;
};

}  // namespace brindlecot_content::soul_emote::detail
