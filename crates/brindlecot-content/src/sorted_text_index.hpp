// SPDX-License-Identifier: MIT
// The ordered index behind the soul-emote catalog's maps: entries of a list
// in ascending order of their text keys, compared as unsigned bytes, a key
// before its extensions. The library's own: the catalog's public header
// holds its indexes behind a pointer, so no user compiles this.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
  // The key prefix of the entry of this rank.
  std::uint64_t prefix_at(std::size_t rank) const noexcept { return prefixes_[rank]; }

  // The rank of the entry whose key is exactly `key`, if there is one.
  std::optional<std::size_t> find(std::string_view key) const noexcept {
    const auto [first, last] =
        std::equal_range(prefixes_.begin(), prefixes_.end(), key_prefix(key));
    return find_in_run(static_cast<std::size_t>(first - prefixes_.begin()),
                       static_cast<std::size_t>(last - prefixes_.begin()), key);
  }

  // The same among the ranks [first, last) alone, which are those whose
  // prefix is the key's: where a caller already knows that run.
  std::optional<std::size_t> find_in_run(std::size_t first, std::size_t last,
                                         std::string_view key) const noexcept {
    const auto key_of = [this](std::uint32_t position) { return entries_[position].*Key; };
    const auto run_begin = order_.begin() + static_cast<std::ptrdiff_t>(first);
    const auto run_end = order_.begin() + static_cast<std::ptrdiff_t>(last);
    auto found = run_begin;
    // Prefixes are mostly distinct, so most runs hold one key: no search.
    if (last - first > 1) {
      found = std::partition_point(run_begin, run_end, [&](std::uint32_t position) {
        return compare_after_prefix(key_of(position), key) < 0;
      });
    }
    if (found == run_end || compare_after_prefix(key_of(*found), key) != 0) return std::nullopt;
    return static_cast<std::size_t>(found - order_.begin());
  }

 private:
  std::span<const Entry> entries_;
  std::span<const std::uint32_t> order_;
  std::span<const std::uint64_t> prefixes_;
};

}  // namespace brindlecot_content::soul_emote::detail
