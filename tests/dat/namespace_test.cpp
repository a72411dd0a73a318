// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "brindlecot_dat/lib.hpp"
#include "brindlecot_dat/utf8.hpp"

namespace {

using brindlecot_dat::DatError;
using brindlecot_dat::ResourceNamespace;
using brindlecot_dat::utils::Utf8Error;
using brindlecot_dat::utils::validate_utf8;

// Packs bytes into the fixed-size field without validating them, so tests can build fields that
// new_ would refuse. Input longer than the field is cut silently. The bytes after a shorter input
// stay zero from the value initialization, which is the padding that from_bytes expects. A plain
// literal ends at its first NUL, so a case with an embedded NUL passes a string_view with its
// length.
ResourceNamespace::Field field_of(std::string_view bytes) {
  ResourceNamespace::Field f{};
  for (std::size_t i = 0; i < bytes.size() && i < f.size(); ++i)
    f[i] = static_cast<std::uint8_t>(bytes[i]);
  return f;
}

// Folds success and failure into one string so that a table can hold both. The "ok:" prefix keeps
// an accepted label from passing for an error message.
std::string new_result(std::string_view label) {
  auto nsOrErr = ResourceNamespace::new_(label);
  if (!nsOrErr) {
    EXPECT_NE(nsOrErr.error().get_if<DatError::InvalidNamespace>(), nullptr);
    // This holds for the UTF-8 refusals too: their detail is part of the message and is not
    // attached as a cause.
    EXPECT_EQ(nsOrErr.error().cause_message(), std::nullopt);
    return nsOrErr.error().message();
  }
  return "ok:" + std::string(nsOrErr->as_str());
}

// Folds the result as new_result does, but leaves the error's kind and cause unchecked.
std::string from_bytes_result(const ResourceNamespace::Field& field) {
  auto nsOrErr = ResourceNamespace::from_bytes(field);
  return nsOrErr ? "ok:" + std::string(nsOrErr->as_str()) : nsOrErr.error().message();
}

// Inputs with two faults pin the order of the checks: the 40-byte label with a NUL at index 5 must
// be reported as too long, not as containing a NUL. The limit counts bytes, not characters: 11
// euro signs of 3 bytes make 33 and fail, while 16 two-byte letters make exactly 32 and pass.
TEST(ResourceNamespace, NewChecksInOrder) {
  const std::string l32(32, 'x');
  const std::string l33(33, 'x');
  std::string euro11;
  for (int i = 0; i < 11; ++i) euro11 += "€";  // 33 bytes
  std::string two16;
  for (int i = 0; i < 16; ++i) two16 += "é";  // 32 bytes
  std::string long_with_nul(40, 'y');
  long_with_nul[5] = '\0';
  // The explicit length keeps the NUL and the "b"; without it the string would end at "a".
  const std::string mid_nul("a\0b", 3);
  const struct {
    std::string label;
    std::string expected;
  } cases[] = {
      {"eor/portal", "ok:eor/portal"},
      {"", "Invalid namespace: namespace label cannot be empty"},
      {l32, "ok:" + l32},
      {l33, "Invalid namespace: namespace label '" + l33 + "' exceeds 32 bytes"},
      {euro11, "Invalid namespace: namespace label '" + euro11 + "' exceeds 32 bytes"},
      {two16, "ok:" + two16},
      {long_with_nul,
       "Invalid namespace: namespace label '" + long_with_nul + "' exceeds 32 bytes"},
      {mid_nul, "Invalid namespace: namespace label '" + mid_nul + "' contains a NUL byte"},
      {"Eor/Portal ", "ok:Eor/Portal "},
      // Text that is not UTF-8 is refused as a stored field would be.
      {"eor\xFF",
       "Invalid namespace: namespace bytes are not valid UTF-8: invalid utf-8 "
       "sequence of 1 bytes from index 3"},
      {"\xE2\x82",
       "Invalid namespace: namespace bytes are not valid UTF-8: incomplete utf-8 "
       "byte sequence from index 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(new_result(c.label), c.expected) << c.label;

  const auto ns = ResourceNamespace::new_("eor/portal");
  ASSERT_TRUE(ns);
  // The 10 label bytes are followed by 22 zeros, the same form that from_bytes accepts.
  EXPECT_EQ(ns->bytes(), field_of("eor/portal"));
  EXPECT_EQ(to_string(*ns), "eor/portal");
  // A trailing space is part of the label, so nothing may trim it.
  EXPECT_NE(*ResourceNamespace::new_("eor"), *ResourceNamespace::new_("eor "));
}

TEST(ResourceNamespace, FromBytesChecksInOrder) {
  // The first byte is zero but the last is not, so this must be refused for its padding and not be
  // taken for an empty label.
  ResourceNamespace::Field lead_zero{};
  lead_zero[31] = 0x41;
  // All 32 bytes belong to the label and no zero ends it, so the length cannot come from a search
  // for a terminator alone.
  ResourceNamespace::Field full{};
  full.fill('q');
  const struct {
    ResourceNamespace::Field field;
    std::string expected;
  } cases[] = {
      {ResourceNamespace::Field{}, "Invalid namespace: namespace label cannot be empty"},
      {lead_zero,
       "Invalid namespace: namespace bytes must be zero-padded without embedded trailing data"},
      {field_of(std::string_view("abc\0d", 5)),
       "Invalid namespace: namespace bytes must be zero-padded without embedded trailing data"},
      {full, "ok:" + std::string(32, 'q')},
      {field_of("\xFF"),
       "Invalid namespace: namespace bytes are not valid UTF-8: invalid utf-8 sequence of 1 bytes "
       "from index 0"},
      {field_of("\xE2\x82"),
       "Invalid namespace: namespace bytes are not valid UTF-8: incomplete utf-8 byte sequence "
       "from index 0"},
      {field_of("ok\xE2\x82\x41"),
       "Invalid namespace: namespace bytes are not valid UTF-8: invalid utf-8 sequence of 2 bytes "
       "from index 2"},
  };
  // The field holding E2 82 shows that the padding is removed before UTF-8 is checked: were the
  // zero after 82 included, the fault would be an invalid sequence of 2 bytes, as it is when 0x41
  // follows, and not an incomplete one.
  for (const auto& c : cases) EXPECT_EQ(from_bytes_result(c.field), c.expected) << c.expected;
}

// The two values compared for equality come from different factories, so both must store the same
// bytes. A prefix sorts before its extension, and 'Z' (0x5A) before 'a' (0x61), so case is not
// folded.
TEST(ResourceNamespace, EqualityAndOrderAreBytewise) {
  const auto a = *ResourceNamespace::new_("eor/portal");
  const auto b = *ResourceNamespace::from_bytes(field_of("eor/portal"));
  EXPECT_EQ(a, b);
  EXPECT_LT(*ResourceNamespace::new_("eor"), a);
  EXPECT_LT(a, *ResourceNamespace::new_("eos"));
  EXPECT_LT(*ResourceNamespace::new_("Z"), *ResourceNamespace::new_("a"));
  // With signed bytes 0xC3 would be -61 and sort before 'z' (0x7A).
  EXPECT_LT(*ResourceNamespace::new_("z"), *ResourceNamespace::new_("\xC3\xA9"));  // unsigned bytes
}

// One text for a key wherever it is shown: upper-case digits, always eight.
TEST(ResourceKeyText, LabelColonAndEightUpperCaseDigits) {
  // A colon inside a label is not escaped, so "a:b" gives two colons and only the last one
  // separates the file ID.
  const struct {
    std::string_view label;
    std::uint32_t file_id;
    std::string_view file_id_text;
    std::string_view key_text;
  } cases[] = {
      {"eor/portal", 0x0E000007, "0x0E000007", "eor/portal:0x0E000007"},
      {"n", 0, "0x00000000", "n:0x00000000"},
      {"n", 0xFFFFFFFF, "0xFFFFFFFF", "n:0xFFFFFFFF"},
      {"a:b", 0x00ABCDEF, "0x00ABCDEF", "a:b:0x00ABCDEF"},
      {"caf\xC3\xA9", 0x12345678, "0x12345678", "caf\xC3\xA9:0x12345678"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(brindlecot_dat::file_id_text(c.file_id), c.file_id_text) << c.key_text;
    EXPECT_EQ(brindlecot_dat::key_text(c.label, c.file_id), c.key_text);
    // Appended after what the buffer holds, which stays.
    std::string buffer = "x";
    brindlecot_dat::append_key_text(buffer, c.label, c.file_id);
    brindlecot_dat::append_file_id_text(buffer, c.file_id);
    EXPECT_EQ(buffer, "x" + std::string(c.key_text) + std::string(c.file_id_text));
  }
}

// The first member of Utf8Error is the index where the faulty sequence starts. The second is how
// many bytes it spans, or nullopt when the input ends while the sequence could still be completed.
// E2 82 41 spans 2 because 82 may follow E2, but E0 80 80 spans 1 because 80 may not follow E0.
TEST(Utf8Validation, DescribesTheFirstFaultLikeTheMaximalSubpart) {
  const struct {
    std::string_view bytes;
    std::optional<Utf8Error> expected;
  } cases[] = {
      {"plain ascii", std::nullopt},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt},
      {"\xFF", Utf8Error{0, 1}},
      {"\x80", Utf8Error{0, 1}},
      {"\xC0\xAF", Utf8Error{0, 1}},
      {"\xC1\xBF", Utf8Error{0, 1}},
      {"\xF5\x80\x80\x80", Utf8Error{0, 1}},
      {"\xE2\x82\x41", Utf8Error{0, 2}},
      {"\xE2\x82", Utf8Error{0, std::nullopt}},
      {"\xE0\x80\x80", Utf8Error{0, 1}},  // overlong: E0 needs A0..BF
      {"\xE0\xA0", Utf8Error{0, std::nullopt}},
      {"\xED\xA0\x80", Utf8Error{0, 1}},  // surrogate: ED needs 80..9F
      {"\xED\x9F\xBF", std::nullopt},
      {"\xF0\x80\x80\x80", Utf8Error{0, 1}},  // overlong: F0 needs 90..BF
      {"\xF0\x90\x80", Utf8Error{0, std::nullopt}},
      {"\xF0\x90\x80\x41", Utf8Error{0, 3}},
      {"\xF4\x90\x80\x80", Utf8Error{0, 1}},  // above U+10FFFF: F4 needs 80..8F
      {"\xF4\x8F\xBF\xBF", std::nullopt},
      {"ab\xC3", Utf8Error{2, std::nullopt}},
      {"abc\xC3\x28", Utf8Error{3, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_utf8(c.bytes), c.expected) << testing::PrintToString(std::string(c.bytes));
  }
  EXPECT_EQ((Utf8Error{0, 1}).description(), "invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ((Utf8Error{7, std::nullopt}).description(),
            "incomplete utf-8 byte sequence from index 7");
}

TEST(Utf8Validation, LossyDisplayReplacesEachFault) {
  using brindlecot_dat::utils::to_utf8_lossy;
  // FF and FE are separate faults, so each gets its own U+FFFD (EF BF BD).
  EXPECT_EQ(to_utf8_lossy("dir/\xFF\xFEname"), "dir/\xEF\xBF\xBD\xEF\xBF\xBDname");
  // E2 82 is one fault of two bytes and becomes one replacement; the 'z' that broke the sequence
  // is kept.
  EXPECT_EQ(to_utf8_lossy("a\xE2\x82z"), "a\xEF\xBF\xBDz");
  // Three bytes of an unfinished four-byte sequence also give a single replacement.
  EXPECT_EQ(to_utf8_lossy("end\xF0\x9F\x98"), "end\xEF\xBF\xBD");
  EXPECT_EQ(to_utf8_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
}

// Names on Windows are UTF-16 that need not be well formed: each unpaired
// surrogate is one U+FFFD, and the unit after a lone lead is read afresh.
TEST(Utf8Validation, Utf16BecomesUtf8WithUnpairedSurrogatesReplaced) {
  using brindlecot_dat::utils::utf16_to_utf8_lossy;
  const struct {
    std::u16string units;
    std::string utf8;
  } cases[] = {
      {u"demo.zev", "demo.zev"},
      {u"caf\u00E9 \u20AC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {{u'a', 0xD800, u'b'},
       "a\xEF\xBF\xBD"
       "b"},
      {{0xDC00, u'x'}, "\xEF\xBF\xBDx"},
      {{u'x', 0xD83D}, "x\xEF\xBF\xBD"},
      {{0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_to_utf8_lossy(c.units), c.utf8) << testing::PrintToString(c.utf8);
  }
}

}  // namespace
