// SPDX-License-Identifier: MIT
// The byte cursor's reads, length-prefixed strings and the padding step.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/utils.hpp"

namespace {

using brindlecot_dat::DecodeError;
using brindlecot_dat::utils::ByteBuffer;
using brindlecot_dat::utils::ByteCursor;
using brindlecot_dat::utils::pad_to_4;
using brindlecot_dat::utils::read_pstring;

// Top of the 64-bit range, for probing overflow: a bounds check that added position and length
// would wrap here, as 2 + kMax gives 1, and accept the read.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Many callers pass a braced list, a temporary that is gone once the call's statement ends. The
// tests read from the cursor afterwards, so they rely on ByteBuffer keeping its own bytes rather
// than a view of the vector.
ByteCursor cursor_over(const std::vector<std::uint8_t>& bytes, std::uint64_t position = 0) {
  return ByteCursor(ByteBuffer(std::span<const std::uint8_t>(bytes)), position);
}

TEST(CursorTest, ReadsLittleEndian) {
  // The low byte comes first: 34 12 gives 0x1234 and 78 56 34 12 gives 0x12345678. That leaves the
  // position at 6 of 7, with AA for the byte read.
  auto cursor = cursor_over({0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAA});
  EXPECT_EQ(cursor.read_u16(), std::uint16_t{0x1234});
  EXPECT_EQ(cursor.position(), 2u);
  EXPECT_EQ(cursor.read_u32(), std::uint32_t{0x12345678});
  EXPECT_EQ(cursor.position(), 6u);
  const auto rest = cursor.read_bytes(1);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(rest->begin(), rest->end()), std::vector<std::uint8_t>{0xAA});
  EXPECT_EQ(cursor.remaining(), 0u);
  EXPECT_TRUE(cursor.read_bytes(0).has_value());

  // A position may lie beyond the 7 bytes. Setting it is no error, and a read of zero bytes still
  // succeeds there and leaves it alone.
  cursor.set_position(100);
  const auto empty = cursor.read_bytes(0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(cursor.position(), 100u);
}

TEST(CursorTest, ShortReadsFailWithoutMoving) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint64_t start;
    int width;  // 2, 4, or -1 for read_bytes(kMax)
  };
  // Each start leaves fewer bytes than the read needs: a u32 at 2 in a 5-byte buffer finds 3 of 4.
  // The last two rows also catch a check that overflows.
  const std::vector<Case> cases = {
      {"u16 from 1 byte", {0x01}, 0, 2},
      {"u32 from 3 bytes", {0x01, 0x02, 0x03}, 0, 4},
      {"u32 near the end", {0, 0, 0, 0, 0}, 2, 4},
      {"u16 past the end", {0, 0}, 10, 2},
      {"u32 at the largest position", {0, 0, 0, 0}, kMax, 4},
      {"a length that would wrap", {0, 0, 0, 0}, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cursor = cursor_over(c.bytes, c.start);
    // Stays empty if the read unexpectedly succeeds, so the assertion after the branches stops the
    // case before the error is dereferenced.
    std::optional<DecodeError> error;
    if (c.width == 2) {
      if (auto r = cursor.read_u16(); !r) error = r.error();
    } else if (c.width == 4) {
      if (auto r = cursor.read_u32(); !r) error = r.error();
    } else {
      if (auto r = cursor.read_bytes(kMax); !r) error = r.error();
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, DecodeError::unexpected_eof());
    EXPECT_EQ(error->display(), "failed to fill whole buffer");
    EXPECT_EQ(cursor.position(), c.start);
  }
}

TEST(PStringTest, ReadsAndDecodes) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    unsigned width;
    std::string expected;
    std::uint64_t end;
  };
  // The prefix counts bytes, not characters, and includes a byte order mark, so end is prefix
  // width plus count. In the odd-byte row that is 2 + 5 = 7: FF FE is dropped, 41 00 becomes A,
  // and the lone 42 becomes U+FFFD (EF BF BD).
  const std::vector<Case> cases = {
      {"empty", {0x00, 0x00}, 2, "", 2},
      {"abc", {0x03, 0x00, 'a', 'b', 'c'}, 2, "abc", 5},
      {"80 is the euro sign", {0x01, 0x00, 0x80}, 2, "\xE2\x82\xAC", 3},
      {"81 is a control", {0x01, 0x00, 0x81}, 2, "\xC2\x81", 3},
      {"EF BB is too short for a mark", {0x02, 0x00, 0xEF, 0xBB}, 2, "\xC3\xAF\xC2\xBB", 4},
      {"utf-8 mark alone", {0x03, 0x00, 0xEF, 0xBB, 0xBF}, 2, "", 5},
      {"utf-16le mark alone", {0x02, 0x00, 0xFF, 0xFE}, 2, "", 4},
      {"utf-16le odd byte", {0x05, 0x00, 0xFF, 0xFE, 0x41, 0x00, 0x42}, 2, "A\xEF\xBF\xBD", 7},
      {"utf-16be", {0x04, 0x00, 0xFE, 0xFF, 0x00, 0x41}, 2, "A", 6},
      {"bytes after the text stay", {0x01, 0x00, 'x', 'y', 'z'}, 2, "x", 3},
      {"1-byte prefix", {0x02, 'h', 'i'}, 1, "hi", 3},
      {"4-byte prefix", {0x02, 0x00, 0x00, 0x00, 'h', 'i'}, 4, "hi", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cursor = cursor_over(c.bytes);
    EXPECT_EQ(read_pstring(cursor, c.width), c.expected);
    EXPECT_EQ(cursor.position(), c.end);
  }
}

// 0x0101 = 257 text bytes: the high byte of the prefix counts.
TEST(PStringTest, LongPrefixIsLittleEndian) {
  std::vector<std::uint8_t> bytes = {0x01, 0x01};
  bytes.insert(bytes.end(), 257, 'q');
  // One byte beyond the text, so that a read taking everything left would end at 260 instead of 2
  // + 257 = 259.
  bytes.push_back('!');
  auto cursor = cursor_over(bytes);
  EXPECT_EQ(read_pstring(cursor, 2), std::string(257, 'q'));
  EXPECT_EQ(cursor.position(), 259u);
}

TEST(PStringTest, ReadsFromTheCurrentPosition) {
  // The prefix sits at 3 and the text at 5 and 6, giving an end of 7. Read from 0, the prefix
  // would be 0xEEEE.
  auto cursor = cursor_over({0xEE, 0xEE, 0xEE, 0x02, 0x00, 'o', 'k'}, 3);
  EXPECT_EQ(read_pstring(cursor, 2), "ok");
  EXPECT_EQ(cursor.position(), 7u);
}

TEST(PStringTest, Failures) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint64_t start;
    unsigned width;
    std::string display;
    // Tells the failures apart. A prefix that can't be read, or an unsupported width, leaves the
    // cursor at its start; a text cut short leaves it at the buffer's end, as with 0A 00 and four
    // letters, which ends at 6.
    std::uint64_t position_after;
  };
  const std::string eof = "failed to fill whole buffer";
  const std::vector<Case> cases = {
      {"text shorter than announced", {0x0A, 0x00, 'a', 'b', 'c', 'd'}, 0, 2, eof, 6},
      {"text short from a later start", {0xEE, 0xEE, 0xEE, 0xEE, 0x05, 0x00, 'a'}, 4, 2, eof, 7},
      {"largest 4-byte length", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, 0, 4, eof, 5},
      {"single byte, 2-byte prefix", {0x01}, 0, 2, eof, 0},
      {"empty buffer, 1-byte prefix", {}, 0, 1, eof, 0},
      {"3 bytes, 4-byte prefix", {0x01, 0x00, 0x00}, 0, 4, eof, 0},
      {"position past the end", {0x00, 0x00}, 9, 2, eof, 9},
      {"width 3", {0x00, 0x00, 0x00, 0x00}, 1, 3, "Unsupported PString length size at 0x1", 1},
      {"width 0", {0x00}, 0, 0, "Unsupported PString length size at 0x0", 0},
      {"width 8", {0x00}, 0, 8, "Unsupported PString length size at 0x0", 0},
      {"width 3 at 28", std::vector<std::uint8_t>(32, 0), 28, 3,
       "Unsupported PString length size at 0x1c", 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cursor = cursor_over(c.bytes, c.start);
    const auto text = read_pstring(cursor, c.width);
    ASSERT_FALSE(text.has_value());
    // read_pstring adds no context frames of its own. With none, display() is the bare cause,
    // which is why it can be compared with a plain string.
    EXPECT_TRUE(text.error().frames().empty());
    EXPECT_EQ(text.error().display(), c.display);
    EXPECT_EQ(cursor.position(), c.position_after);
  }
}

TEST(PStringTest, FailureCauses) {
  auto short_cursor = cursor_over({0x05, 0x00, 'a'});
  EXPECT_EQ(read_pstring(short_cursor, 2).error(), DecodeError::unexpected_eof());

  // The cursor starts at 1 so that the position carried by the assertion error differs from a
  // default of 0.
  auto width_cursor = cursor_over({0x00, 0x00}, 1);
  EXPECT_EQ(read_pstring(width_cursor, 3).error(),
            DecodeError::assertion(1, "Unsupported PString length size"));
}

TEST(PStringPaddingTest, RaisesToMultipleOfFour) {
  // A multiple of four stays put and anything else moves up to the next, so 13 becomes 16. kMax -
  // 3 is the last multiple of four in range; from kMax - 2 on, the result is capped at kMax.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
      {0, 0},
      {1, 4},
      {2, 4},
      {3, 4},
      {4, 4},
      {13, 16},
      {16, 16},
      {17, 20},
      // Nothing past the largest position is representable; it must not wrap to 0.
      {kMax - 3, kMax - 3},
      {kMax - 2, kMax},
      {kMax, kMax},
  };
  for (const auto& [from, to] : cases) {
    SCOPED_TRACE(from);
    // The buffer is empty on purpose: padding depends on the position alone, not on how many bytes
    // exist.
    auto cursor = cursor_over({});
    cursor.set_position(from);
    pad_to_4(cursor);
    EXPECT_EQ(cursor.position(), to);
  }
}

TEST(PStringPaddingTest, AfterStrings) {
  // A string ending at 13 in a 13-byte buffer: padding passes the end without
  // error, and only the next read fails.
  std::vector<std::uint8_t> bytes = {0xEE, 0xEE, 0xEE, 0xEE, 0x07, 0x00};
  // Four filler bytes, two of prefix and seven of text make the 13.
  bytes.insert(bytes.end(), 7, 'a');
  auto cursor = cursor_over(bytes, 4);
  EXPECT_EQ(read_pstring(cursor, 2), std::string(7, 'a'));
  EXPECT_EQ(cursor.position(), 13u);
  pad_to_4(cursor);
  EXPECT_EQ(cursor.position(), 16u);
  // The prefix read starts at 16, past the 13 bytes, so it fails before consuming anything and the
  // position stays at 16.
  const auto next = read_pstring(cursor, 2);
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().display(), "failed to fill whole buffer");
  EXPECT_EQ(cursor.position(), 16u);

  // A string ending at 16 stays there.
  bytes.insert(bytes.end(), 3, 'b');
  // Byte 4 is the prefix's low byte. Raising it from 7 to 10 takes in the three new letters, so
  // the text ends at 4 + 2 + 10 = 16.
  bytes[4] = 0x0A;
  auto aligned = cursor_over(bytes, 4);
  EXPECT_EQ(read_pstring(aligned, 2), std::string(7, 'a') + "bbb");
  pad_to_4(aligned);
  EXPECT_EQ(aligned.position(), 16u);
}

}  // namespace
