#include <map>
#include <random>

#include <gtest/gtest.h>

#include "brindlecot_content/soul_emote.hpp"

namespace {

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

}  // namespace
