// SPDX-License-Identifier: MIT
// Entries of a list found by their key text: an open-addressing table of
// entry numbers, one allocation for a whole list, the keys left where the
// entries hold them. A node-based map of 65,535 keys cost a large table's
// reading more than its decoding.
//
// The hash is the standard library's, whose seed anyone can read: keys made
// to collide would make every search a walk over all of them. So searches
// share a budget of steps, a few for each key; a caller whose budget runs
// out falls back to a way no keys can slow down.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace brindlecot_dat::file_type::chat_pose_table {

class KeyIndex {
 public:
  // Room for `count` keys, at most half the slots in use.
  // Random keys take about 1.5 steps each at this load; eight is far more
  // than any list of real keys needs.
  explicit KeyIndex(std::size_t count)
      : slots_(std::bit_ceil(std::max<std::size_t>(2 * count, 16)), kEmpty),
        mask_(slots_.size() - 1),
        steps_left_(8 * count + 64) {}

  // What find_or_add found: the number stored for the key, or none after
  // storing the new one; or that the budget of steps ran out.
  struct Found {
    std::optional<std::uint32_t> held;
    bool out_of_steps = false;
  };

  // The number stored for `key`, or none after storing `entry` for it.
  // `key_of(n)` gives the key of entry n.
  template <class KeyOf>
  Found find_or_add(std::string_view key, std::uint32_t entry, const KeyOf& key_of) {
    for (std::size_t at = std::hash<std::string_view>{}(key)&mask_;; at = (at + 1) & mask_) {
      if (steps_left_ == 0) return {std::nullopt, true};
      --steps_left_;
      const std::uint32_t held = slots_[at];
      if (held == kEmpty) {
        slots_[at] = entry;
        return {};
      }
      if (key_of(held) == key) return {held, false};
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> slots_;
  std::size_t mask_;
  std::size_t steps_left_;
};

}  // namespace brindlecot_dat::file_type::chat_pose_table
