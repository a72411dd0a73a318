// SPDX-License-Identifier: MIT
// Client text decoding: byte-order-mark sniffing, windows-1252, and the exact
// U+FFFD placement of the UTF-8 and UTF-16 decoders.
#include <algorithm>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brindlecot_dat/utils.hpp"

namespace {

using brindlecot_dat::utils::client_text_as_stored;
using brindlecot_dat::utils::decode_client_text;
using brindlecot_dat::utils::decode_client_text_into;

// U+FFFD in UTF-8.
const std::string R = "\xEF\xBF\xBD";

struct Case {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::string expected;
};

// The text is a run of the bytes themselves: all of them without a mark,
// or all after a UTF-8 mark.
bool decodes_to_itself(const std::vector<std::uint8_t>& bytes, const std::string& text) {
  const std::string raw(bytes.begin(), bytes.end());
  const bool utf8_mark = raw.starts_with("\xEF\xBB\xBF");
  const bool utf16_mark = raw.starts_with("\xFF\xFE") || raw.starts_with("\xFE\xFF");
  if (utf8_mark) return raw.substr(3) == text;
  return !utf16_mark && raw == text;
}

// Decodes each case, and checks that the no-copy form agrees: a view of the
// bytes exactly when the text is a run of them.
void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_client_text(c.bytes), c.expected);
    const auto stored = client_text_as_stored(c.bytes);
    EXPECT_EQ(stored.has_value(), decodes_to_itself(c.bytes, c.expected));
    if (stored) {
      EXPECT_EQ(*stored, c.expected);
      if (!stored->empty()) {
        EXPECT_GE(reinterpret_cast<const std::uint8_t*>(stored->data()), c.bytes.data());
      }
    }
  }
}

TEST(TextDecodeTest, ByteOrderMarkSelectsEncoding) {
  check_cases({
      {"empty", {}, ""},
      {"plain ascii", {'a', 'b', 'c'}, "abc"},
      {"utf-8 mark alone", {0xEF, 0xBB, 0xBF}, ""},
      {"utf-16le mark alone", {0xFF, 0xFE}, ""},
      {"utf-16be mark alone", {0xFE, 0xFF}, ""},
      {"utf-8 mark cut short is windows-1252", {0xEF, 0xBB}, "\xC3\xAF\xC2\xBB"},
      {"lone FF is windows-1252", {0xFF}, "\xC3\xBF"},
      {"lone FE is windows-1252", {0xFE}, "\xC3\xBE"},
      {"utf-8 after mark", {0xEF, 0xBB, 0xBF, 'h', 0xC3, 0xA9}, "h\xC3\xA9"},
      {"second utf-8 mark is text", {0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF}, "\xEF\xBB\xBF"},
      {"utf-16le", {0xFF, 0xFE, 'A', 0x00, 0xAC, 0x20}, "A\xE2\x82\xAC"},
      {"utf-16be", {0xFE, 0xFF, 0x00, 'A'}, "A"},
      {"utf-16le odd trailing byte", {0xFF, 0xFE, 'A', 0x00, 'B'}, "A" + R},
      {"utf-16 zero unit", {0xFF, 0xFE, 0x00, 0x00}, std::string(1, '\0')},
      {"mark in the middle is windows-1252", {'a', 0xFF, 0xFE}, "a\xC3\xBF\xC3\xBE"},
  });
}

TEST(TextDecodeTest, Windows1252) {
  check_cases({
      {"80 euro sign", {0x80}, "\xE2\x82\xAC"},
      {"82", {0x82}, "\xE2\x80\x9A"},
      {"83 f with hook", {0x83}, "\xC6\x92"},
      {"88 modifier circumflex", {0x88}, "\xCB\x86"},
      {"8A S caron", {0x8A}, "\xC5\xA0"},
      {"8C OE", {0x8C}, "\xC5\x92"},
      {"8E Z caron", {0x8E}, "\xC5\xBD"},
      {"96 en dash", {0x96}, "\xE2\x80\x93"},
      {"98 small tilde", {0x98}, "\xCB\x9C"},
      {"99 trade mark", {0x99}, "\xE2\x84\xA2"},
      {"9F Y diaeresis", {0x9F}, "\xC5\xB8"},
      {"81 control", {0x81}, "\xC2\x81"},
      {"8D control", {0x8D}, "\xC2\x8D"},
      {"8F control", {0x8F}, "\xC2\x8F"},
      {"90 control", {0x90}, "\xC2\x90"},
      {"9D control", {0x9D}, "\xC2\x9D"},
      {"A0 no-break space", {0xA0}, "\xC2\xA0"},
      {"mixed with ascii",
       {'a', 0x80, 'b', 0xE9},
       "a\xE2\x82\xAC"
       "b\xC3\xA9"},
      {"ascii controls pass", {0x00, 0x7F}, std::string("\0\x7F", 2)},
  });
}

TEST(TextDecodeTest, Windows1252UpperHalfIsLatin1) {
  for (unsigned b = 0xA0; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    const std::string expected{static_cast<char>(0xC0 | (b >> 6)),
                               static_cast<char>(0x80 | (b & 0x3F))};
    EXPECT_EQ(decode_client_text(std::vector<std::uint8_t>{static_cast<std::uint8_t>(b)}),
              expected);
  }
}

// Every byte from 0x80 to 0x9F against the WHATWG index-windows-1252 values,
// one at a time and all in one text.
TEST(TextDecodeTest, Windows1252LowerHalfIsTheWhatwgIndex) {
  const char32_t index[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
  };
  const auto utf8 = [](char32_t cp) {
    std::string out;
    if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (cp & 0x3F));
    return out;
  };
  std::vector<std::uint8_t> all;
  std::string all_expected;
  for (unsigned b = 0x80; b <= 0x9F; ++b) {
    SCOPED_TRACE(b);
    const std::string expected = utf8(index[b - 0x80]);
    EXPECT_EQ(decode_client_text(std::vector<std::uint8_t>{static_cast<std::uint8_t>(b)}),
              expected);
    all.push_back(static_cast<std::uint8_t>(b));
    all_expected += expected;
  }
  EXPECT_EQ(decode_client_text(all), all_expected);
}

// Each case is the text after an EF BB BF mark.
TEST(TextDecodeTest, Utf8Replacement) {
  const std::vector<Case> cases = {
      {"boundary U+0080", {0xC2, 0x80}, "\xC2\x80"},
      {"boundary U+0800", {0xE0, 0xA0, 0x80}, "\xE0\xA0\x80"},
      {"boundary U+D7FF", {0xED, 0x9F, 0xBF}, "\xED\x9F\xBF"},
      {"boundary U+10000", {0xF0, 0x90, 0x80, 0x80}, "\xF0\x90\x80\x80"},
      {"boundary U+10FFFF", {0xF4, 0x8F, 0xBF, 0xBF}, "\xF4\x8F\xBF\xBF"},
      {"E0 80: overlong, second byte below A0", {0xE0, 0x80}, R + R},
      {"E0 80 80", {0xE0, 0x80, 0x80}, R + R + R},
      {"ED A0 80: surrogate", {0xED, 0xA0, 0x80}, R + R + R},
      {"F0 8F: overlong 4-byte", {0xF0, 0x8F, 0xBF, 0xBF}, R + R + R + R},
      {"F4 90: past U+10FFFF", {0xF4, 0x90}, R + R},
      {"F4 90 80 80", {0xF4, 0x90, 0x80, 0x80}, R + R + R + R},
      {"truncated 4-byte at end", {0xF0, 0x9F, 0x98}, R},
      {"truncated 4-byte then ascii", {0xF0, 0x9F, 0x98, 'A'}, R + "A"},
      {"truncated 3-byte at end", {'x', 0xE2, 0x82}, "x" + R},
      {"truncated 2-byte then lead", {0xC3, 0xC3, 0xA9}, R + "\xC3\xA9"},
      {"overlong C0 AF", {0xC0, 0xAF}, R + R},
      {"C1 lead", {0xC1, 0xBF}, R + R},
      {"lone continuation", {'a', 0x80, 'b'}, "a" + R + "b"},
      {"F5 lead", {0xF5, 0x80}, R + R},
      {"FF byte", {0xFF}, R},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = {0xEF, 0xBB, 0xBF};
    bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(decode_client_text(bytes), c.expected);
  }
}

TEST(TextDecodeTest, Utf16Replacement) {
  check_cases({
      {"le pair", {0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
      {"be pair", {0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}, "\xF0\x9F\x98\x80"},
      {"lone lead at end", {0xFF, 0xFE, 0x3D, 0xD8}, R},
      {"lone lead then ascii", {0xFF, 0xFE, 0x3D, 0xD8, 'A', 0x00}, R + "A"},
      {"lone trail", {0xFF, 0xFE, 0x00, 0xDE, 'A', 0x00}, R + "A"},
      {"reversed pair", {0xFF, 0xFE, 0x00, 0xDE, 0x3D, 0xD8}, R + R},
      {"reversed pair then ascii", {0xFF, 0xFE, 0x00, 0xDE, 0x3D, 0xD8, 'A', 0x00}, R + R + "A"},
      {"lead then a full pair",
       {0xFF, 0xFE, 0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE},
       R + "\xF0\x9F\x98\x80"},
      {"le lead then odd byte", {0xFF, 0xFE, 0x3D, 0xD8, 'A'}, R},
      {"be lead then odd byte", {0xFE, 0xFF, 0xD8, 0x3D, 0x00}, R},
      {"be odd byte", {0xFE, 0xFF, 0x00, 'A', 0x00}, "A" + R},
      {"be lone trail", {0xFE, 0xFF, 0xDC, 0x00}, R},
      {"be U+FFFF", {0xFE, 0xFF, 0xFF, 0xFF}, "\xEF\xBF\xBF"},
  });
}

// The ASCII runs are copied in bulk; what follows a long run must still decode.
TEST(TextDecodeTest, LongAsciiRunThenNonAscii) {
  std::vector<std::uint8_t> bytes(1000, 'a');
  bytes.push_back(0x80);
  bytes.push_back('z');
  EXPECT_EQ(decode_client_text(bytes), std::string(1000, 'a') + "\xE2\x82\xAC" + "z");

  std::vector<std::uint8_t> marked = {0xEF, 0xBB, 0xBF};
  marked.insert(marked.end(), 1000, 'b');
  marked.push_back(0xC3);
  EXPECT_EQ(decode_client_text(marked), std::string(1000, 'b') + R);
}

// The no-copy check reads eight bytes at a time: a high byte anywhere, on
// either side of a word boundary, rules the text out.
TEST(TextDecodeTest, AsStoredFindsAHighByteAnywhere) {
  for (std::size_t len = 0; len <= 20; ++len) {
    std::vector<std::uint8_t> bytes(len, 'a');
    EXPECT_EQ(client_text_as_stored(bytes), std::string(len, 'a')) << len;
    for (std::size_t at = 0; at < len; ++at) {
      bytes[at] = 0x80;
      EXPECT_EQ(client_text_as_stored(bytes), std::nullopt) << len << " " << at;
      bytes[at] = 'a';
    }
  }
}

// Records the sizes of the blocks asked of it, which it keeps until it goes.
class RecordingMemory final : public std::pmr::memory_resource {
 public:
  std::vector<std::size_t> blocks;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    blocks.push_back(bytes);
    return kept_.allocate(bytes, alignment);
  }
  void do_deallocate(void* /*block*/, std::size_t /*bytes*/, std::size_t /*alignment*/) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
  std::pmr::monotonic_buffer_resource kept_;
};

// Decoding into a memory gives decode_client_text's text in one block of
// exactly its size (none for an empty text): windows-1252 that triples in
// size is sized once, never grown.
// Texts are converted many bytes a step (ASCII words, vectors of bytes for
// the length, the last bytes one by one): every length and mix must give
// what converting each byte on its own gives.
TEST(TextDecodeTest, Windows1252TextIsItsBytesConvertedOneByOne) {
  std::vector<std::string> one_byte(256);
  for (unsigned b = 0; b < 256; ++b) {
    one_byte[b] = decode_client_text(std::vector<std::uint8_t>{static_cast<std::uint8_t>(b)});
  }
  std::uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1103515245U + 12345U;
    return state >> 16;
  };
  // Lengths around the word, vector and lane-sum sizes; each text mixes runs
  // of ASCII with bytes from the whole range.
  const std::size_t lengths[] = {0,  1,  2,  3,  4,  5,   7,    8,    9,    11,   15,
                                 16, 17, 31, 33, 64, 100, 2031, 2032, 2033, 4100, 5000};
  for (const std::size_t length : lengths) {
    for (int mix = 0; mix < 4; ++mix) {
      std::vector<std::uint8_t> bytes;
      while (bytes.size() < length) {
        const bool ascii_run = mix == 0 || (mix != 3 && next() % 2 == 0);
        const std::size_t run = std::min<std::size_t>(1 + next() % 12, length - bytes.size());
        for (std::size_t i = 0; i < run; ++i) {
          bytes.push_back(static_cast<std::uint8_t>(ascii_run  ? 0x20 + next() % 0x5F
                                                    : mix == 3 ? 0x80 + next() % 0x20
                                                               : next() % 256));
        }
      }
      // Without a byte-order mark, which would choose another decoder.
      if (!bytes.empty() && bytes[0] >= 0xEF) bytes[0] = 'x';
      std::string expected;
      for (const std::uint8_t b : bytes) expected += one_byte[b];
      SCOPED_TRACE(testing::Message() << "length " << length << ", mix " << mix);
      EXPECT_EQ(decode_client_text(bytes), expected);
      std::pmr::monotonic_buffer_resource memory;
      EXPECT_EQ(decode_client_text_into(bytes, memory), expected);
    }
  }
}

TEST(TextDecodeTest, IntoMemoryTakesOneBlockOfTheTextsSize) {
  std::vector<std::uint8_t> every_byte(256);
  for (std::size_t b = 0; b < every_byte.size(); ++b) every_byte[b] = static_cast<std::uint8_t>(b);
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {},
      {'a', 'b'},
      every_byte,
      std::vector<std::uint8_t>(100000, 0x80),  // 3 bytes each
      std::vector<std::uint8_t>(100000, 0xE9),  // 2 bytes each
      {0xEF, 0xBB, 0xBF, 'h', 0xC3, 0xA9, 0xFF},
      {0xFF, 0xFE, 'P', 0x00, 0x3D, 0xD8},
      {0xFE, 0xFF},
  };
  for (const auto& input : inputs) {
    RecordingMemory memory;
    const std::string expected = decode_client_text(input);
    const std::string_view text = decode_client_text_into(input, memory);
    EXPECT_EQ(text, expected) << input.size();
    EXPECT_EQ(memory.blocks, expected.empty() ? std::vector<std::size_t>{}
                                              : std::vector<std::size_t>{expected.size()})
        << input.size();
  }
}

}  // namespace
