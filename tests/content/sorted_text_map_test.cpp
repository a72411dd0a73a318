#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "brindlecot_content/soul_emote.hpp"

namespace {

using brindlecot_content::soul_emote::key_hash;
using brindlecot_content::soul_emote::key_prefix;
using brindlecot_content::soul_emote::Lookup;
using brindlecot_content::soul_emote::SortedTextMap;

// Keys that stress the 8-byte prefix index: shared prefixes longer than 8
// bytes, prefixes of each other, zero bytes and bytes above 0x7F.
std::vector<std::string> tricky_keys() {
  return {"",
          "a",
          "abcdefgh",
          "abcdefghi",
          "abcdefghj",
          "abcdefgh\x01",
          "abcdefg",
          std::string("ab\0", 3),
          std::string("ab\0\0", 4),
          "\x80",
          "\xFF\xFF",
          "Z",
          "abcdefgh\xFF",
          "zzzzzzzzzzzz"};
}

TEST(SortedTextMap, OrdersByUnsignedBytesAndFindsExactly) {
  std::mt19937 rng(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp): a repeatable shuffle
  auto keys = tricky_keys();
  // The map holds views; the shuffles below reorder `keys`, so the views
  // point into copies, reserved so that they never move.
  std::vector<std::string> storage;
  storage.reserve(keys.size() * 3);
  std::vector<std::pair<std::string_view, int>> pairs;
  std::map<std::string, int> oracle;  // std::string compares as unsigned char
  for (int round = 0; round < 3; ++round) {
    std::shuffle(keys.begin(), keys.end(), rng);
    for (const auto& k : keys) {
      const int value = static_cast<int>(pairs.size());
      storage.push_back(k);
      pairs.emplace_back(storage.back(), value);
      oracle[k] = value;  // the last of equal keys is kept
    }
  }
  const SortedTextMap<int> map(pairs);
  ASSERT_EQ(map.size(), oracle.size());
  auto it = oracle.begin();
  for (const auto& [key, value] : map) {
    EXPECT_EQ(key, it->first);
    EXPECT_EQ(value, it->second) << testing::PrintToString(key);
    ++it;
  }
  for (const auto& [key, value] : oracle) {
    const int* found = map.find(key);
    ASSERT_NE(found, nullptr) << testing::PrintToString(key);
    EXPECT_EQ(*found, value);
  }
  const std::vector<std::string> misses = {"b", "abcdefgh\x02", "abcdefghk",
                                           std::string("ab\0\0\0", 5), std::string("\x80\0", 2)};
  for (const std::string& miss : misses) {
    EXPECT_EQ(map.find(miss), nullptr) << testing::PrintToString(miss);
  }
  EXPECT_EQ(SortedTextMap<int>().find(""), nullptr);
}

// Keys that all hash to the same slot of a 64-entry map's index: only 16
// fit in the probe window, the rest must be found by binary search, and
// keys missing from the map must still be reported missing. The same map
// without an index answers alike.
TEST(SortedTextMap, KeysLeftOutOfTheIndexAreStillFound) {
  constexpr std::size_t kKeys = 64;
  constexpr std::uint32_t kMask = 127;  // 128 slots for 64 entries
  std::vector<std::string> colliding;
  std::vector<std::string> absent;
  for (int i = 0; colliding.size() < kKeys + 8; ++i) {
    // Long keys sharing their first 8 bytes, and short ones.
    std::string key = (i % 2 == 0 ? "same8byt-" : "") + std::to_string(i);
    if ((static_cast<std::uint32_t>(key_hash(key, key_prefix(key))) & kMask) == 0) {
      colliding.push_back(std::move(key));
    }
  }
  absent.assign(colliding.begin() + kKeys, colliding.end());
  colliding.resize(kKeys);

  std::vector<std::pair<std::string_view, int>> pairs;
  for (std::size_t i = 0; i < colliding.size(); ++i) {
    pairs.emplace_back(colliding[i], static_cast<int>(i));
  }
  const SortedTextMap<int> hashed(pairs);
  const SortedTextMap<int> searched(
      pairs.size(), [&pairs](std::size_t i) { return pairs[i].first; },
      [&pairs](std::size_t i) { return pairs[i]; }, [](std::size_t /*index*/) {}, Lookup::kSearch);
  for (const SortedTextMap<int>* map : {&hashed, &searched}) {
    ASSERT_EQ(map->size(), kKeys);
    for (std::size_t i = 0; i < colliding.size(); ++i) {
      const int* found = map->find(colliding[i]);
      ASSERT_NE(found, nullptr) << colliding[i];
      EXPECT_EQ(*found, static_cast<int>(i));
    }
    for (const std::string& miss : absent) EXPECT_EQ(map->find(miss), nullptr) << miss;

    // In batches, found and missing keys mixed, more keys than one batch.
    std::vector<std::string_view> keys;
    for (std::size_t i = 0; i < colliding.size(); ++i) {
      keys.emplace_back(colliding[i]);
      if (i < absent.size()) keys.emplace_back(absent[i]);
    }
    keys.emplace_back("");
    std::vector<const int*> found(keys.size(), nullptr);
    map->find_each(keys, found);
    for (std::size_t i = 0; i < keys.size(); ++i)
      EXPECT_EQ(found[i], map->find(keys[i])) << keys[i];
  }
}

}  // namespace
