// The arena that owns converted texts, and the allocator of large arrays.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "brindlecot_dat/utils.hpp"

namespace {

using brindlecot_dat::utils::BulkVector;
using brindlecot_dat::utils::ByteBuffer;
using brindlecot_dat::utils::ByteCursor;
using brindlecot_dat::utils::TextArena;

// Texts of every size class: empty, small, filling a block's rest, larger
// than a quarter block (a block of their own) and larger than a block.
TEST(TextArena, ViewsStayValidAsTheArenaGrowsAndMoves) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < 3000; ++i) texts.push_back(std::string(i % 97, char('a' + i % 26)));
  texts.push_back(std::string(20'000, 'x'));
  texts.push_back("");
  texts.push_back(std::string(70'000, 'y'));
  texts.push_back("after the large ones");

  TextArena arena;
  std::vector<std::string_view> views;
  for (const std::string& text : texts) {
    views.push_back(arena.store(text));
    EXPECT_NE(views.back().data(), text.data());
  }
  const TextArena moved = std::move(arena);
  // The moved-from arena starts afresh and writes nothing into the blocks
  // it gave away.
  const std::string_view fresh = arena.store("fresh");  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(fresh, "fresh");
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(views[i], texts[i]) << i;
  EXPECT_GE(moved.capacity(), 90'000U);
}

// Large blocks are mapped and reused once freed; a reused block larger than
// asked for is cut to size. Every byte of every block must stay usable and
// keep what was written, through growth, reuse and release.
TEST(BulkMemory, BlocksOfEverySizeKeepTheirContent) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = 1024 * kKiB;
  const std::vector<std::size_t> sizes = {0,        1,        4 * kKiB, 256 * kKiB - 1, 256 * kKiB,
                                          3 * kMiB, 6 * kMiB, 2 * kMiB, 3 * kMiB + 5,   1 * kMiB};
  for (int round = 0; round < 2; ++round) {
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(size);
      ByteBuffer buffer = ByteBuffer::uninitialized(size);
      ASSERT_EQ(buffer.size(), size);
      for (std::size_t i = 0; i < size; ++i) buffer.data()[i] = static_cast<std::uint8_t>(i * 7);
      bool intact = true;
      for (std::size_t i = 0; i < size; ++i) {
        intact = intact && buffer[i] == static_cast<std::uint8_t>(i * 7);
      }
      EXPECT_TRUE(intact);
    }
  }
  BulkVector<std::uint64_t> grown;
  for (std::uint64_t i = 0; i < 1'000'000; ++i) grown.push_back(i * 3);
  bool intact = true;
  for (std::uint64_t i = 0; i < grown.size(); ++i) intact = intact && grown[i] == i * 3;
  EXPECT_TRUE(intact);
}

// Taking a cursor's bytes leaves it empty: reads past that point fail as
// at the end of the bytes instead of reading memory it no longer owns.
TEST(BulkMemory, CursorAfterItsBytesAreTaken) {
  ByteCursor cursor(ByteBuffer{1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(cursor.read_u16());
  const ByteBuffer taken = std::move(cursor).take_buffer();
  EXPECT_EQ(taken.size(), 6U);
  EXPECT_EQ(taken[5], 6U);
  EXPECT_EQ(cursor.remaining(), 0U);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(cursor.buffer().empty());
  EXPECT_FALSE(cursor.read_u16());
}

}  // namespace
