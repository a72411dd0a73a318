// SPDX-License-Identifier: MIT
// Byte buffers and the memory of one read: the mappings and heap blocks
// behind them, exercised as every build, sanitizer builds included, uses them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "brindlecot_dat/byte_buffer.hpp"
#include "brindlecot_dat/memory.hpp"

namespace {

using brindlecot_dat::utils::ByteBuffer;
using brindlecot_dat::utils::ReadMemory;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// Sizes on both sides of the point where a buffer gets a mapping of its own,
// and of whole huge pages. Every byte must keep what was written, through
// moves and reallocation at the same addresses.
TEST(ByteBufferMemory, BuffersOfEverySizeKeepTheirContent) {
  const std::vector<std::size_t> sizes = {0,        1,        4 * kKiB, 256 * kKiB - 1, 256 * kKiB,
                                          3 * kMiB, 6 * kMiB, 2 * kMiB, 3 * kMiB + 5,   1 * kMiB};
  for (int round = 0; round < 2; ++round) {
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(size);
      ByteBuffer written = ByteBuffer::uninitialized(size);
      ASSERT_EQ(written.size(), size);
      for (std::size_t i = 0; i < size; ++i) written.data()[i] = static_cast<std::uint8_t>(i * 7);
      const ByteBuffer buffer = std::move(written);
      // A moved-from buffer is empty.
      // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
      EXPECT_TRUE(written.empty() && written.data() == nullptr);
      bool intact = true;
      for (std::size_t i = 0; i < size; ++i) {
        intact = intact && buffer[i] == static_cast<std::uint8_t>(i * 7);
      }
      EXPECT_TRUE(intact);
      EXPECT_EQ(ByteBuffer(buffer), buffer);
    }
  }
}

// Blocks from the mapping and, once it is used up, from the heap: each is
// aligned as asked, none overlaps another, and each keeps its content.
TEST(ReadMemoryTest, BlocksFromTheMappingAndBeyondIt) {
  for (const std::size_t planned : {std::size_t{0}, 100 * kKiB, 3 * kMiB}) {
    SCOPED_TRACE(planned);
    ReadMemory memory(planned);
    EXPECT_EQ(memory.mapped() != 0, planned >= 256 * kKiB);
    struct Block {
      std::uint8_t* data;
      std::size_t size;
    };
    std::vector<Block> blocks;
    std::size_t total = 0;
    for (std::size_t i = 0; total < planned + 2 * kMiB; ++i) {
      const std::size_t size = (i * 7919) % (300 * kKiB) + 1;
      const std::size_t alignment = std::size_t{1} << (i % 7);
      auto* const block = static_cast<std::uint8_t*>(memory.allocate(size, alignment));
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0U);
      std::memset(block, static_cast<int>(i & 0xFF), size);
      blocks.push_back({block, size});
      total += size;
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      bool intact = true;
      for (std::size_t k = 0; k < blocks[i].size; ++k) {
        intact = intact && blocks[i].data[k] == static_cast<std::uint8_t>(i & 0xFF);
      }
      EXPECT_TRUE(intact) << i;
    }
  }
}

#ifdef BRINDLECOT_ASAN
// AddressSanitizer cannot see into our mappings on its own: what is not
// handed out is poisoned, so an overrun of the last block is caught, and so
// is a read past a mapped buffer's end.
TEST(ReadMemoryDeathTest, OverrunsAreCaughtInMappedMemory) {
  EXPECT_DEATH(
      {
        ReadMemory memory(3 * kMiB);
        auto* const block = static_cast<volatile std::uint8_t*>(memory.allocate(100, 1));
        block[100] = 1;
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        const ByteBuffer buffer = ByteBuffer::uninitialized(3 * kMiB + 5);
        const volatile std::uint8_t* bytes = buffer.data();
        (void)bytes[3 * kMiB + 5];
      },
      "use-after-poison");
}
#endif

}  // namespace
