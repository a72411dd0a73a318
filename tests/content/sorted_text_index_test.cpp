// SPDX-License-Identifier: MIT
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sort_keys.hpp"
#include "sorted_text_index.hpp"

namespace {

using brindlecot_content::soul_emote::detail::match_keys;
using brindlecot_content::soul_emote::detail::sort_by_key;
using brindlecot_content::soul_emote::detail::SortedTextIndex;
using brindlecot_content::soul_emote::detail::SortKey;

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

struct Entry {
  std::string_view key;
  int value;
};
using Index = SortedTextIndex<Entry, &Entry::key>;

// An index over `entries` with its arrays in `order` and `prefixes`.
Index index_of(const std::vector<Entry>& entries, std::vector<std::uint32_t>& order,
               std::vector<std::uint64_t>& prefixes) {
  std::vector<SortKey> keys(entries.size());
  const std::size_t kept =
      sort_by_key(std::span(keys), [&entries](std::size_t i) { return entries[i].key; });
  for (std::size_t i = 0; i < kept; ++i) {
    order.push_back(keys[i].position);
    prefixes.push_back(keys[i].prefix);
  }
  return Index(entries, order, prefixes);
}

TEST(SortedTextIndex, OrdersByUnsignedBytesAndFindsExactly) {
  std::mt19937 rng(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp): a repeatable shuffle
  auto keys = tricky_keys();
  // The index holds views; the shuffles below reorder `keys`, so the views
  // point into copies, reserved so that they never move.
  std::vector<std::string> storage;
  storage.reserve(keys.size() * 3);
  std::vector<Entry> entries;
  std::map<std::string, int> oracle;  // std::string compares as unsigned char
  for (int round = 0; round < 3; ++round) {
    std::shuffle(keys.begin(), keys.end(), rng);
    for (const auto& k : keys) {
      const int value = static_cast<int>(entries.size());
      storage.push_back(k);
      entries.push_back({storage.back(), value});
      oracle[k] = value;  // the last of equal keys is kept
    }
  }
  std::vector<std::uint32_t> order;
  std::vector<std::uint64_t> prefixes;
  const Index index = index_of(entries, order, prefixes);
  ASSERT_EQ(index.size(), oracle.size());
  std::size_t rank = 0;
  for (const auto& [key, value] : oracle) {
    EXPECT_EQ(index[rank].key, key);
    EXPECT_EQ(index[rank].value, value) << testing::PrintToString(key);
    EXPECT_EQ(index.find(key), std::optional<std::size_t>(rank)) << testing::PrintToString(key);
    ++rank;
  }
  const std::vector<std::string> misses = {"b",
                                           "abcdefgh\x02",
                                           "abcdefghk",
                                           std::string("ab\0\0\0", 5),
                                           std::string("\x80\0", 2),
                                           "zzzzzzzzzzzzz",
                                           "zzzzzzzzzzz"};
  for (const std::string& miss : misses) {
    EXPECT_EQ(index.find(miss), std::nullopt) << testing::PrintToString(miss);
  }
  EXPECT_EQ(Index().find(""), std::nullopt);
}

// Thousands of random keys over a few byte values (zero, ASCII, high), of
// every length up to 12, many repeated: the order the sort's byte passes
// give is byte order, and the last of equal keys is kept.
TEST(SortedTextIndex, ManyRandomKeysInByteOrder) {
  std::mt19937 rng(3);  // NOLINT(cert-msc32-c,cert-msc51-cpp): repeatable keys
  constexpr std::array<char, 5> kBytes = {'\0', 'a', 'b', '\x7F', '\xFF'};
  std::vector<std::string> storage(20000);
  std::vector<Entry> entries;
  std::map<std::string, int> oracle;
  for (std::string& key : storage) {
    key.resize(rng() % 13);
    for (char& c : key) c = kBytes[rng() % kBytes.size()];
    entries.push_back({key, static_cast<int>(entries.size())});
    oracle[key] = entries.back().value;
  }
  std::vector<std::uint32_t> order;
  std::vector<std::uint64_t> prefixes;
  const Index index = index_of(entries, order, prefixes);
  ASSERT_EQ(index.size(), oracle.size());
  std::size_t rank = 0;
  for (const auto& [key, value] : oracle) {
    ASSERT_EQ(index[rank].key, key) << rank;
    EXPECT_EQ(index[rank].value, value) << rank;
    ++rank;
  }
}

// Many keys that share their first 8 bytes: the prefixes cannot tell them
// apart, so the texts decide, over a run as long as the index.
TEST(SortedTextIndex, LongRunsOfEqualPrefixes) {
  std::vector<std::string> storage;
  for (int i = 999; i >= 0; --i) storage.push_back("same8byt" + std::to_string(i));
  storage.emplace_back("same8byt");
  storage.emplace_back("same8by");
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < storage.size(); ++i) {
    entries.push_back({storage[i], static_cast<int>(i)});
  }
  std::vector<std::uint32_t> order;
  std::vector<std::uint64_t> prefixes;
  const Index index = index_of(entries, order, prefixes);
  std::vector<std::string> sorted = storage;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(index.size(), sorted.size());
  for (std::size_t rank = 0; rank < sorted.size(); ++rank) {
    EXPECT_EQ(index[rank].key, sorted[rank]);
    EXPECT_EQ(index.find(sorted[rank]), std::optional<std::size_t>(rank)) << sorted[rank];
  }
  for (const char* miss : {"same8byt1000", "same8byt00", "same8byt-", "same8bys", "same8byu"}) {
    EXPECT_EQ(index.find(miss), std::nullopt) << miss;
  }
}

// Each key of one list against the index of another: the
// rank of the equal key, or none. The queries repeat keys, miss between and
// beside the sorted keys, and share prefixes with them, so that the walk
// moves over runs of prefixes with and without a match.
TEST(MatchKeys, FindsEachKeyAmongTheSortedKeysOfAnotherList) {
  std::vector<std::string> sorted_storage = tricky_keys();
  for (int i = 0; i < 40; ++i) sorted_storage.push_back("same8byt" + std::to_string(i * 3));
  std::vector<Entry> sorted_entries;
  sorted_entries.reserve(sorted_storage.size());
  for (const auto& k : sorted_storage) sorted_entries.push_back({k, 0});
  std::vector<std::uint32_t> order;
  std::vector<std::uint64_t> prefixes;
  const Index sorted = index_of(sorted_entries, order, prefixes);
  std::map<std::string, std::size_t> rank_of;
  for (const auto& k : sorted_storage) rank_of[k];
  std::size_t next_rank = 0;
  for (auto& [key, rank] : rank_of) rank = next_rank++;
  ASSERT_EQ(sorted.size(), rank_of.size());

  std::mt19937 rng(11);  // NOLINT(cert-msc32-c,cert-msc51-cpp): a repeatable shuffle
  std::vector<std::string> queries = sorted_storage;
  for (int i = 0; i < 130; ++i) queries.push_back("same8byt" + std::to_string(i));
  for (const char* miss : {"b", "abcdefgh\x02", "zzzzzzzzzzzzz", "\x7F", "\xFF\xFF\xFF", ""}) {
    queries.emplace_back(miss);
  }
  queries.emplace_back("ab\0\0\0", 5);
  const std::size_t distinct = queries.size();
  for (std::size_t i = 0; i < distinct; ++i) queries.push_back(queries[i]);
  std::shuffle(queries.begin(), queries.end(), rng);

  std::vector<SortKey> keys(queries.size());
  std::vector<std::optional<std::optional<std::size_t>>> found(queries.size());
  match_keys(
      std::span(keys), [&queries](std::size_t i) { return std::string_view(queries[i]); }, sorted,
      [&found](std::size_t position, std::optional<std::size_t> rank) {
        EXPECT_FALSE(found[position].has_value()) << "position " << position << " found twice";
        found[position] = rank;
      });
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto it = rank_of.find(queries[i]);
    const std::optional<std::size_t> expected =
        it == rank_of.end() ? std::nullopt : std::optional<std::size_t>(it->second);
    ASSERT_TRUE(found[i].has_value()) << testing::PrintToString(queries[i]);
    EXPECT_EQ(*found[i], expected) << testing::PrintToString(queries[i]);
  }
}

}  // namespace
