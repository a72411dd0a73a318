// SPDX-License-Identifier: MIT
// The editable chat pose table and its document: a table read and written
// back unchanged is the same bytes and the same document, an edit changes
// only what it edits, a text has one canonical encoding, and every refusal
// says where and why.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brindlecot_dat/byte_cursor.hpp"
#include "brindlecot_dat/client_text.hpp"
#include "brindlecot_dat/file_type/chat_pose_document.hpp"
#include "brindlecot_dat/file_type/chat_pose_table.hpp"
#include "brindlecot_dat/file_type/chat_pose_table_edit.hpp"
#include "chat_pose_table_builder.hpp"
#include "editable_table.hpp"

namespace {

namespace cpt = brindlecot_dat::file_type::chat_pose_table;
using brindlecot_dat::utils::ByteBuffer;
using brindlecot_fixtures::Bytes;
using brindlecot_fixtures::ChatPoseTableBuilder;
using brindlecot_fixtures::raw_text;
using cpt::EditableChatPoseTable;
using cpt::EditableEmoteEntry;
using cpt::EditablePoseEntry;
using cpt::EditableString;
using cpt::EncodeError;
using List = EncodeError::List;
using ::testing::IsSupersetOf;

using brindlecot_fixtures::bytes_of;
using brindlecot_fixtures::encoded;
using brindlecot_fixtures::read_table;

// The document's lines, each without its indent and the comma after it.
std::vector<std::string> lines_of(std::string_view document) {
  // A line's end is its '\n', or the document's size when none is left: find returns npos there,
  // and min brings it down to a length that substr and remove_prefix can take.
  std::vector<std::string> lines;
  while (!document.empty()) {
    const std::size_t end = std::min(document.find('\n'), document.size());
    std::string_view line = document.substr(0, end);
    // The newline goes with its line, hence end + 1. On a last line without one that would be one
    // past the size, and remove_prefix beyond the size is undefined, so the count is held to what
    // is left.
    document.remove_prefix(std::min(end + 1, document.size()));
    // An empty line or one of spaces only gives npos here, and min then removes the whole line
    // instead of running past it.
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    // Only one comma goes, and only at the end, so the same entry compares equal whether or not
    // another follows it: both {"token": "a"}, and {"token": "a"} give {"token": "a"}. Commas
    // inside the entry stay.
    if (line.ends_with(',')) line.remove_suffix(1);
    lines.emplace_back(line);
  }
  return lines;
}

// Each call starts from a fresh builder, so a case sets only what it is about and the rest keeps
// the builder's defaults. The lambdas passed here take auto&, which becomes ChatPoseTableBuilder&
// through the std::function.
Bytes built(const std::function<void(ChatPoseTableBuilder&)>& fill) {
  ChatPoseTableBuilder builder;
  fill(builder);
  return builder.build();
}

// The bytes are both the input and the expected output, so a case needs no second copy of the
// file. The lines are a sample of the document: check_round_trip looks for each of them and lets
// others stand beside them.
struct RoundTripCase {
  const char* name;
  Bytes bytes;
  // Lines the table's document holds: what was kept, and what was not.
  std::vector<std::string> lines;
};

// Bytes to value to bytes, bytes to document to bytes, and the document of
// those bytes again, which must be the same text.
void check_round_trip(const RoundTripCase& c) {
  // The table read here is the reference for the rest of the helper: it is encoded directly,
  // written as a document, and compared with the table that document gives.
  const EditableChatPoseTable table = read_table(c.bytes);
  EXPECT_EQ(encoded(table), c.bytes);
  const std::string document = cpt::to_document(table);
  // The document is compared without indents and line-end commas, and a list member it lacks is
  // the only failure. That a kept-bytes member is absent shows all the same, because an entry is
  // one whole line and must match from brace to brace.
  EXPECT_THAT(lines_of(document), IsSupersetOf(c.lines)) << document;
  auto read = cpt::read_document(document);
  // ASSERT leaves only this helper, not the test that called it, so the remaining cases still run.
  // It must come before read is dereferenced, as a refused document holds an error and no table.
  ASSERT_TRUE(read) << read.error().display() << "\n" << document;
  EXPECT_EQ(read->table, table);
  // This encodes from the value that was read out of the document, not from the first table, so
  // bytes lost on the way through the text show up here even if the direct encoding above was
  // right.
  auto bytes = read->encode();
  ASSERT_TRUE(bytes) << bytes.error().display();
  EXPECT_EQ(bytes_of(*bytes), c.bytes);
  EXPECT_EQ(cpt::to_document(read_table(bytes_of(*bytes))), document);
}

TEST(ChatPoseEdit, TablesComeBackByteForByte) {
  const std::vector<RoundTripCase> cases = {
      {"ascii",
       built([](auto& b) { b.pose("wave", "Wave").emote("Wave", "You wave.", "waves."); }),
       {R"({"token": "wave", "pose": "Wave"})",
        R"({"pose": "Wave", "my_emote": "You wave.", "other_emote": "waves."})"}},
      {"windows-1252",
       built([](auto& b) {
         // One byte a character: 0xE9 is é, 0x80 is €, 0x9F is Ÿ and 0xFF is ÿ. 0x81 has no
         // printable character in windows-1252 and is carried as the control U+0081, which the
         // document writes as an escape. No token_bytes appear, since encoding these texts gives
         // the same bytes again.
         b.raw_pose({'c', 'a', 'f', 0xE9}, {0x80}).raw_emote({0x81}, {0x9F}, {0xFF});
       }),
       {R"({"token": "café", "pose": "€"})",
        R"({"pose": "\u0081", "my_emote": "Ÿ", "other_emote": "ÿ"})"}},
      {"utf-8 that windows-1252 could hold keeps its bytes",
       built([](auto& b) { b.pose("café", "Toast"); }),
       {R"({"token": "café", "pose": "Toast", "token_bytes": "efbbbf636166c3a9"})"}},
      {"utf-8 beyond windows-1252 is canonical",
       built([](auto& b) { b.pose("中", "x"); }),
       {R"({"token": "中", "pose": "x"})"}},
      {"utf-16 both ways",
       built([](auto& b) {
         // The first text is little-endian behind FF FE, the second big-endian behind FE FF, and
         // both decode to "hi". Encoding "hi" afresh would give the two bytes 68 69, so the
         // document has to carry the stored bytes of both.
         b.raw_pose({0xFF, 0xFE, 'h', 0, 'i', 0}, {0xFE, 0xFF, 0, 'h', 0, 'i'});
       }),
       {R"({"token": "hi", "pose": "hi", "token_bytes": "fffe68006900", )"
        R"("pose_bytes": "feff00680069"})"}},
      {"malformed bytes",
       built([](auto& b) {
         // The first is a UTF-8 mark followed by a byte that cannot begin a UTF-8 sequence, the
         // second a UTF-16LE mark followed by the lone surrogate D800. Both decode to the
         // replacement character, from which the bytes could not be recovered, so they are kept
         // beside the text.
         b.raw_pose({0xEF, 0xBB, 0xBF, 0xFF}, {0xFF, 0xFE, 0x00, 0xD8});
       }),
       {R"({"token": "�", "pose": "�", "token_bytes": "efbbbfff", "pose_bytes": "fffe00d8"})"}},
      {"texts whose windows-1252 bytes would begin like a mark",
       built([](auto& b) { b.pose("ÿþa", "ï»¿").pose("þÿ", "ï»"); }),
       {R"({"token": "ÿþa", "pose": "ï»¿"})",
        R"({"token": "þÿ", "pose": "ï»", "pose_bytes": "efbbbfc3afc2bb"})"}},
      {"repeated keys",
       built([](auto& b) {
         // Keys repeat by their decoded text, not their bytes: the raw 0xE9 and the marked C3 A9
         // are both é, so the earlier one is discarded although the two are stored differently.
         // For "a" the entry with pose "3" is kept, being the last.
         b.pose("a", "1").raw_pose({0xE9}, raw_text("2")).pose("a", "3").pose("é", "4");
         // Only the pose is the key of this list: Q has the same two texts as the first P and is
         // no repeat of it, while the two entries for P differ in their texts and still are.
         b.emote("P", "x", "y").emote("Q", "x", "y").emote("P", "z", "w");
       }),
       {R"({"token": "a", "pose": "1", "discarded": true})",
        R"({"token": "é", "pose": "2", "discarded": true})", R"({"token": "a", "pose": "3"})",
        R"({"token": "é", "pose": "4", "token_bytes": "efbbbfc3a9"})",
        R"({"pose": "P", "my_emote": "x", "other_emote": "y", "discarded": true})",
        R"({"pose": "Q", "my_emote": "x", "other_emote": "y"})",
        R"({"pose": "P", "my_emote": "z", "other_emote": "w"})"}},
      {"padding that is not zero",
       built([](auto& b) {
         // A string is a two-byte length, its bytes, and padding up to a multiple of four. "ab"
         // takes 2 + 2 = 4 and has none, "c" takes 3 and has one byte, "" takes 2 and has two,
         // "xyz" takes 5 and has three. Members appear only for strings that have padding, and
         // only because it is not zero.
         b.padding_byte = 0xA5;
         b.pose("ab", "c").emote("", "xyz", "de");
       }),
       {R"({"token": "ab", "pose": "c", "pose_padding": "a5"})",
        R"({"pose": "", "my_emote": "xyz", "other_emote": "de", "pose_padding": "a5a5", )"
        R"("my_emote_padding": "a5a5a5"})"}},
      {"skipped words",
       built([](auto& b) {
         // The two words get different values so that one read or written in the other's place
         // would be noticed. The document gives them in decimal: 0x1234 is 4660 and 0xFFFF is
         // 65535, the largest the word can hold.
         b.pose_skipped_word = 0x1234;
         b.emote_skipped_word = 0xFFFF;
       }),
       {R"("chat_pose_word": 4660)", R"("chat_emote_word": 65535)"}},
      {"bytes after the table",
       built([](auto& b) {
         // Bytes left over after the last padding are kept in order, zeros included: 01 00 FE
         // becomes "0100fe". Dropping the zero or stopping at it would change the file.
         b.pose("a", "b");
         b.trailer = {0x01, 0x00, 0xFE};
       }),
       {R"("trailing": "0100fe")"}},
      {"ends right after its last text",
       built([](auto& b) {
         // "abc" takes 2 + 3 = 5 bytes and would be padded to 8, so a file that stops right after
         // it lacks 3.
         b.emote("P", "m", "abc");
         b.final_padding = false;
       }),
       {R"({"pose": "P", "my_emote": "m", "other_emote": "abc"})", R"("missing_padding": 3)"}},
      {"ends right after an empty last text",
       built([](auto& b) {
         // An empty text still has its two-byte length and would be padded to 4, so 2 bytes are
         // lacking. The count depends on the last text alone, not on the texts before it.
         b.pose("ab", "cd").emote("P", "m", "");
         b.final_padding = false;
       }),
       {R"("missing_padding": 2)"}},
      {"ends inside its padding",
       [] {
         // "abc" has three padding bytes here, and pop_back takes one of them. The two that remain
         // are kept as other_emote_padding, and the one removed is counted in missing_padding, so
         // together they make up the full three.
         Bytes bytes = built([](auto& b) {
           b.padding_byte = 0xEE;
           b.emote("Pose", "my", "abc");
         });
         bytes.pop_back();
         return bytes;
       }(),
       {R"({"pose": "Pose", "my_emote": "my", "other_emote": "abc", "pose_padding": "eeee", )"
        R"("other_emote_padding": "eeee"})",
        R"("missing_padding": 1)"}},
      {"empty lists", built([](auto&) {}), {R"("chat_pose_hash": [])", R"("chat_emote_hash": [])"}},
      {"empty strings",
       built([](auto& b) { b.pose("", "").emote("", "", ""); }),
       {R"({"token": "", "pose": ""})", R"({"pose": "", "my_emote": "", "other_emote": ""})"}},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    check_round_trip(c);
  }
}

// A text is stored one byte a character when windows-1252 holds all of it and the result would not
// begin like a UTF-8 or UTF-16 mark; otherwise it is a UTF-8 mark and the text in UTF-8. Each case
// is checked in both directions.
TEST(ChatPoseEdit, ClientTextIsStoredInItsOneEncoding) {
  const Bytes kMark = {0xEF, 0xBB, 0xBF};
  // The text is taken as the UTF-8 it already is and only prefixed, so these expectations do not
  // go through the encoder under test.
  const auto marked = [&](std::string_view text) {
    Bytes bytes = kMark;
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
  };
  struct Case {
    const char* name;
    std::string text;
    Bytes stored;
  };
  // The last cases fix the edges of the mark rule. "ÿþa" as single bytes would be FF FE 61 and
  // read as UTF-16LE, so it is marked; "aÿþ" has the same pair later on and is not. "ï»" gives
  // only two of the mark's three bytes and stays as it is. U+FEFF is stored as the mark twice, so
  // that one is left after decoding.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"ascii", "wave\x01\x7F", raw_text("wave\x01\x7F")},
      {"latin-1 letters", "café ÿ", {'c', 'a', 'f', 0xE9, ' ', 0xFF}},
      {"the windows-1252 block",
       "€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ",
       {0x80, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8E, 0x91,
        0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9E, 0x9F}},
      {"the five controls windows-1252 keeps",
       "\u0081\u008D\u008F\u0090\u009D",
       {0x81, 0x8D, 0x8F, 0x90, 0x9D}},
      {"another C1 control", "\u0080", marked("\u0080")},
      {"beyond windows-1252", "a中é", marked("a中é")},
      {"beyond the first plane", "😀", marked("😀")},
      {"bytes that would read as utf-16le", "ÿþa", marked("ÿþa")},
      {"bytes that would read as utf-16be", "þÿ", marked("þÿ")},
      {"bytes that would read as utf-8", "ï»¿x", marked("ï»¿x")},
      {"two bytes of the utf-8 mark", "ï»", {0xEF, 0xBB}},
      {"a mark's bytes later on", "aÿþ", {'a', 0xFF, 0xFE}},
      {"U+FEFF itself", "\uFEFF", marked("\uFEFF")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Appended after what the output holds already.
    Bytes out = {0x42};
    // The function adds to the end and must neither clear the buffer nor take what is there for
    // the start of the text; 0x42 is still in front in the expected bytes.
    brindlecot_dat::utils::append_client_text(out, c.text);
    Bytes expected = {0x42};
    expected.insert(expected.end(), c.stored.begin(), c.stored.end());
    EXPECT_EQ(out, expected);
    // The inverse is run on the expected bytes, not on the output, so a mistake made alike by
    // encoder and decoder would still fail one of the two checks.
    EXPECT_EQ(brindlecot_dat::utils::decode_client_text(c.stored), c.text);
  }
}

// Two tables: strings padded with 0xAA, one of them stored as UTF-16LE;
// and one that ends 3 bytes short of its last padding.
//   padded: 8 "wave" 16 "Wave" 24 "bow" (fffe...) 36 "Bow" 44 header 48 "Wave" 56 "a" 60 "b" 64
//   cut:    12 "P" 16 "m" 20 "abc", ending at 25
const Bytes kPadded = built([](auto& b) {
  // A padding byte other than zero tells kept padding from padding written anew: after an edit,
  // 0xAA can only come from the original file, and zeros only from the encoder.
  b.padding_byte = 0xAA;
  // "bow" takes 12 bytes: 2 for the length, 2 for the mark, 6 for three UTF-16 units and 2 of
  // padding. Changing one of these texts, or their order, moves the offsets listed above and with
  // them the from and to of the cases below.
  b.pose("wave", "Wave").raw_pose({0xFF, 0xFE, 'b', 0, 'o', 0, 'w', 0}, raw_text("Bow"));
  b.emote("Wave", "a", "b");
});
const Bytes kCut = built([](auto& b) {
  // "abc" begins at 20 and takes 5 bytes, so the file ends at 25 where full padding would reach
  // 28.
  b.emote("P", "m", "abc");
  b.final_padding = false;
});

TEST(ChatPoseEdit, AnEditChangesItsStringAndWhatFollows) {
  // The base is held by reference and the edit runs on a table read from it, so every case starts
  // from the same unedited bytes whatever the cases before it did.
  struct Case {
    const char* name;
    const Bytes& base;
    std::function<void(EditableChatPoseTable&)> edit;
    // The edited string's bytes, from its prefix through its padding, stand
    // where [from, to) stood.
    std::size_t from;
    // The replacement need not be as long as the range it stands for: the bytes from here to the
    // end of the base are expected unchanged after it, merely moved.
    std::size_t to;
    Bytes replacement;
  };
  // Kept padding is reused only if the new text needs as many bytes. "Wavy" takes 6 as "Wave" did
  // and keeps AA AA; "Wave!!!" takes 9, needs three, and gets zeros. For the cut file, a lack of 3
  // still fits "abcdefg" (9, padded to 12), but "abcde" takes 7 and needs only one byte, so its
  // padding is written in full. Trailing bytes also bring the full padding back, since they have
  // to come after it.
  const std::vector<Case> cases = {
      {"same width keeps the padding",
       kPadded,
       [](auto& t) { t.chat_pose_entries[0].pose.text = "Wavy"; },
       16,
       24,
       {4, 0, 'W', 'a', 'v', 'y', 0xAA, 0xAA}},
      {"no padding left",
       kPadded,
       [](auto& t) { t.chat_pose_entries[0].pose.text = "Waving"; },
       16,
       24,
       {6, 0, 'W', 'a', 'v', 'i', 'n', 'g'}},
      {"another width is zeros",
       kPadded,
       [](auto& t) { t.chat_pose_entries[0].pose.text = "Wave!!!"; },
       16,
       24,
       {7, 0, 'W', 'a', 'v', 'e', '!', '!', '!', 0, 0, 0}},
      {"stored bytes that no longer give the text",
       kPadded,
       [](auto& t) { t.chat_pose_entries[1].token.text = "bows"; },
       24,
       36,
       {4, 0, 'b', 'o', 'w', 's', 0xAA, 0xAA}},
      {"a text windows-1252 cannot hold",
       kPadded,
       [](auto& t) { t.chat_pose_entries[1].pose.text = "中"; },
       36,
       44,
       {6, 0, 0xEF, 0xBB, 0xBF, 0xE4, 0xB8, 0xAD}},
      {"the last string",
       kPadded,
       [](auto& t) { t.chat_emote_entries[0].other_emote.text = "bb"; },
       60,
       64,
       {2, 0, 'b', 'b'}},
      {"a cut end of the same width",
       kCut,
       [](auto& t) { t.chat_emote_entries[0].other_emote.text = "xyz"; },
       20,
       25,
       {3, 0, 'x', 'y', 'z'}},
      {"a cut end of a wider padding",
       kCut,
       [](auto& t) { t.chat_emote_entries[0].other_emote.text = "abcdefg"; },
       20,
       25,
       {7, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}},
      {"a cut end the padding no longer holds",
       kCut,
       [](auto& t) { t.chat_emote_entries[0].other_emote.text = "abcde"; },
       20,
       25,
       {5, 0, 'a', 'b', 'c', 'd', 'e', 0}},
      {"a cut end given trailing bytes",
       kCut,
       [](auto& t) { t.trailing = {0x55}; },
       20,
       25,
       {3, 0, 'a', 'b', 'c', 0, 0, 0, 0x55}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditableChatPoseTable table = read_table(c.base);
    // The edit touches only the text or the trailing bytes. Stored bytes, kept padding and the
    // missing count stay in the table as they were, and it is for the encoder to decide which of
    // them still apply.
    c.edit(table);
    // The expected file is the base with one range replaced, so a change anywhere before or after
    // the edited string fails the comparison too.
    Bytes expected(c.base.begin(), c.base.begin() + static_cast<std::ptrdiff_t>(c.from));
    expected.insert(expected.end(), c.replacement.begin(), c.replacement.end());
    expected.insert(expected.end(), c.base.begin() + static_cast<std::ptrdiff_t>(c.to),
                    c.base.end());
    EXPECT_EQ(encoded(table), expected);
  }
}

// Nothing here checks that the bytes decode to the text, so a test can also pair a text with bytes
// that do not give it.
EditableString with_bytes(std::string text, Bytes stored) {
  EditableString s{std::move(text)};
  s.stored = std::move(stored);
  return s;
}

EditableString with_padding(std::string text, Bytes padding) {
  EditableString s{std::move(text)};
  // The padding is set whatever the text's length asks for; a string can hold 3 bytes of it at
  // most.
  s.padding = cpt::PaddingBytes(padding);
  return s;
}

TEST(ChatPoseEdit, KeysMadeToCollideAreMarkedAsAnyOthers) {
  // 300 tokens whose hashes share their low ten bits, as a file could be
  // made to hold: the index of repeated keys runs out of steps on them and
  // sorts instead; the marks must be the decoder's all the same.
  std::vector<std::string> tokens;
  // The collisions depend on the standard library's own hash, so the tokens are searched for at
  // run time rather than written out. 1023 masks the low ten bits, which puts all of them in one
  // bucket of any table of up to 1024 buckets indexed by low bits.
  const std::size_t wanted = std::hash<std::string_view>{}("k0") & 1023U;
  // The search starts at k1, so "k0" is never among the tokens and its two entries are its only
  // ones. With a hash that spreads evenly, about one name in 1024 matches, so 300 tokens take some
  // 300,000 tries.
  for (std::size_t n = 1; tokens.size() < 300; ++n) {
    std::string token = "k" + std::to_string(n);
    if ((std::hash<std::string_view>{}(token)&1023U) == wanted) tokens.push_back(std::move(token));
  }
  ChatPoseTableBuilder b;
  b.pose("k0", "first");
  // The order gives two repeats with known places: k0 at 0 and again at 301, the first token at 1
  // and again at 302. The other 299 tokens come once.
  for (const std::string& token : tokens) b.pose(token, "P");
  b.pose("k0", "last");
  b.pose(tokens.front(), "again");
  const Bytes bytes = b.build();
  const EditableChatPoseTable table = read_table(bytes);
  // The 300 tokens and the three entries added around them, 303 in all. It is an ASSERT because
  // entries 0 and 1 are indexed next.
  ASSERT_EQ(table.chat_pose_entries.size(), tokens.size() + 3);
  EXPECT_TRUE(table.chat_pose_entries[0].discarded);
  EXPECT_TRUE(table.chat_pose_entries[1].discarded);
  // From 2 on there are the tokens that come once and the two last occurrences, none of which may
  // be marked. A shared hash bucket alone must not make two tokens count as equal.
  for (std::size_t i = 2; i < table.chat_pose_entries.size(); ++i) {
    EXPECT_FALSE(table.chat_pose_entries[i].discarded) << i;
  }
  EXPECT_EQ(encoded(table), bytes);
}

TEST(ChatPoseEdit, AMissingPaddingNeverCutsTheTokenList) {
  // The emote list's count follows the last token's pose: cutting its
  // padding would start the count early, and the bytes would not decode.
  EditableChatPoseTable table;
  // The pose "b" takes 2 + 1 = 3 bytes and so has exactly one byte of padding, the one that a
  // missing_padding of 1 would remove if it applied here.
  table.chat_pose_entries = {{std::string("a"), std::string("b"), false}};
  table.missing_padding = 1;
  const Bytes bytes = encoded(table);
  // Encoding with 0 must give the same bytes as with 1, which shows that the count is passed over,
  // not refused, when the emote list is empty. Reading them back then gives 0, hence the
  // comparison with the table after this change.
  table.missing_padding = 0;
  EXPECT_EQ(bytes, encoded(table));
  EXPECT_EQ(read_table(bytes), table);
}

// The text is compared whole, so spacing, member order, commas and the last newline are all part
// of the format. The same text is then read back, and must give the table and the line of each
// entry.
TEST(ChatPoseEdit, TheDocumentsFormat) {
  struct Case {
    const char* name;
    EditableChatPoseTable table;
    std::string document;
    std::vector<std::size_t> pose_lines;
    std::vector<std::size_t> emote_lines;
  };
  EditableChatPoseTable full;
  // 0x0E000007 is written in decimal, as 14 * 16777216 + 7 = 234881031, since JSON has no
  // hexadecimal numbers.
  full.id = 0x0E000007;
  full.chat_pose_word = 2;
  // The document shows the padding a string holds, not the padding its text needs: "Toast" takes 7
  // bytes and has room for one, yet both 01 and 00 are written. This table is never encoded here,
  // so the difference does not matter.
  full.chat_pose_entries = {
      {std::string("wave"), std::string("Wave"), true},
      {with_bytes("café", {0xEF, 0xBB, 0xBF, 'c', 'a', 'f', 0xC3, 0xA9}),
       with_padding("Toast", {0x01, 0x00}), false},
      {std::string("wave"), std::string("Say \"hi\"\n\\"), false},
  };
  full.chat_emote_word = 3;
  full.chat_emote_entries = {
      {std::string("Wave"), std::string("You wave."), with_padding("waves.\u0081", {0xFF}), false},
  };
  full.trailing = {0x00, 0xFF};
  // In a default table the words, the trailing bytes and the missing padding have nothing to say
  // and are left out, while the id and both lists are written even when they are 0 and empty,
  // because the reader requires them.
  const EditableChatPoseTable empty;
  const std::vector<Case> cases = {
      {"every member",
       full,
       "{\n"
       "  \"format\": \"brindlecot chat pose table\",\n"
       "  \"version\": 1,\n"
       "  \"id\": 234881031,\n"
       "  \"chat_pose_word\": 2,\n"
       "  \"chat_pose_hash\": [\n"
       "    {\"token\": \"wave\", \"pose\": \"Wave\", \"discarded\": true},\n"
       "    {\"token\": \"café\", \"pose\": \"Toast\", \"token_bytes\": \"efbbbf636166c3a9\", "
       "\"pose_padding\": \"0100\"},\n"
       "    {\"token\": \"wave\", \"pose\": \"Say \\\"hi\\\"\\n\\\\\"}\n"
       "  ],\n"
       "  \"chat_emote_word\": 3,\n"
       "  \"chat_emote_hash\": [\n"
       "    {\"pose\": \"Wave\", \"my_emote\": \"You wave.\", \"other_emote\": \"waves.\\u0081\", "
       "\"other_emote_padding\": \"ff\"}\n"
       "  ],\n"
       "  \"trailing\": \"00ff\"\n"
       "}\n",
       {7, 8, 9},
       {13}},
      {"empty lists",
       empty,
       "{\n"
       "  \"format\": \"brindlecot chat pose table\",\n"
       "  \"version\": 1,\n"
       "  \"id\": 0,\n"
       "  \"chat_pose_hash\": [],\n"
       "  \"chat_emote_hash\": []\n"
       "}\n",
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cpt::to_document(c.table), c.document);
    auto read = cpt::read_document(c.document);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->table, c.table);
    EXPECT_EQ(read->chat_pose_lines, c.pose_lines);
    EXPECT_EQ(read->chat_emote_lines, c.emote_lines);
  }
}

TEST(ChatPoseEdit, TheReaderTakesWhatJsonAllows) {
  // A mark, CRLF line ends, members in another order, every escape, upper
  // case hexadecimal.
  const std::string document =
      "\xEF\xBB\xBF\r\n{ \"chat_emote_hash\" : [ ] , \"id\":4294967295,\r\n"
      "\"chat_pose_hash\":[{\"discarded\":false,\"pose\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\","
      "\"token\":\"\\u00e9\\u20AC\\ud83d\\ude00\\u0000\",\"token_bytes\":\"C3A9\"}],\r\n"
      "\"version\":1,\"format\":\"brindlecot chat pose table\",\"chat_pose_word\":0}";
  // Members given with their default value, such as "chat_pose_word": 0 and "discarded": false,
  // must read as if they had been left out, so they are not set here.
  EditableChatPoseTable expected;
  // 4294967295 is the largest id that 32 bits hold, and the reader must take it whole.
  expected.id = 0xFFFFFFFF;
  expected.chat_pose_entries = {
      {with_bytes(std::string("é€😀\0", 10), {0xC3, 0xA9}), std::string("\"\\/\b\f\n\r\t"), false}};
  // The stored bytes C3 A9 are not an encoding of this token, and the reader takes them all the
  // same: it records what the document says. The token's length of 10 is 2 + 3 + 4 + 1 bytes for
  // é, €, the surrogate pair joined into one character, and the NUL, which a string made without a
  // length would lose.
  auto read = cpt::read_document(document);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->table, expected);
  EXPECT_EQ(read->chat_pose_lines, std::vector<std::size_t>{3});
}

// A document whose root holds `members`, one a line from line 2, then the
// two lists; chat_pose_hash holds `entry`, when given, on the line after.
std::string document(const std::vector<std::string>& members, std::string_view entry = "") {
  std::string out = "{\n";
  // The comma can follow every member, the last included, because the two lists always come after
  // them.
  for (const std::string& member : members) out += "  " + member + ",\n";
  out += "  \"chat_pose_hash\": [";
  if (!entry.empty()) {
    out += "\n    ";
    out += entry;
    out += "\n  ";
  }
  out += "],\n  \"chat_emote_hash\": []\n}\n";
  return out;
}

const std::string kFormat = R"("format": "brindlecot chat pose table")";
const std::string kVersion = R"("version": 1)";
const std::string kId = R"("id": 7)";

// The root members every document needs, and one more on line 5.
std::vector<std::string> root_and(std::string member) {
  return {kFormat, kVersion, kId, std::move(member)};
}

// A document whose one chat_pose_hash entry, on line 6, is `entry`.
std::string with_entry(std::string_view entry) { return document({kFormat, kVersion, kId}, entry); }

TEST(ChatPoseEdit, TextsReadAlikeWhereverAnEscapeOrCharacterFalls) {
  // Plain texts are scanned a word of eight bytes at a time: lengths and
  // positions on both sides of a word's end, and a text that ends the
  // document's line.
  struct Special {
    // The same content twice: as it is spelled inside the quotes of the document, and as it must
    // come out after reading. The two differ only for escapes.
    std::string in_document;
    std::string in_text;
  };
  const std::vector<Special> specials = {
      {"", ""}, {"\xC3\xA9", "\xC3\xA9"}, {"\\n", "\n"}, {"\\\"", "\""}, {"\\u0001", "\x01"}};
  // `k` letters, `middle`, then letters up to `n`.
  const auto around = [](std::size_t k, const std::string& middle, std::size_t n) {
    // k must not exceed n, as n - k is unsigned and would wrap round to a huge length. The result
    // is n letters with the middle set between them.
    std::string out(k, 'a');
    out += middle;
    out.append(n - k, 'b');
    return out;
  };
  const auto entry = [](const std::string& token, const std::string& pose) {
    std::string out = R"({"token": ")";
    out += token;
    out += R"(", "pose": ")";
    out += pose;
    out += R"("})";
    return out;
  };
  // Lengths 0 to 17 go past two full words of eight, and k tries every place in each length, so
  // the middle falls before, on and after both word ends. The different letters on either side
  // would show a part that was lost or moved.
  for (std::size_t n = 0; n < 18; ++n) {
    for (std::size_t k = 0; k <= n; ++k) {
      for (const Special& special : specials) {
        const std::string written = around(k, special.in_document, n);
        const std::string text = around(k, special.in_text, n);
        SCOPED_TRACE(written);
        // The same text is both token and pose, so it is read once followed by another member and
        // once as the last thing in the entry.
        auto read = cpt::read_document(with_entry(entry(written, written)));
        ASSERT_TRUE(read) << read.error().display();
        ASSERT_EQ(read->table.chat_pose_entries.size(), 1U);
        EXPECT_EQ(read->table.chat_pose_entries[0].token.text, text);
        EXPECT_EQ(read->table.chat_pose_entries[0].pose.text, text);
      }
      // A control character as it is, never taken for text.
      const std::string raw = around(k, "\x01", n);
      // The token is plain, so the refusal can only come from the pose, and its message must be
      // the same wherever the byte stands: a fast scan over eight bytes may not skip it.
      auto refused = cpt::read_document(with_entry(entry("t", raw)));
      ASSERT_FALSE(refused) << raw;
      EXPECT_EQ(
          refused.error().display(),
          "line 6: chat_pose_hash[0].pose: a control character inside a text; write it as \\u00XX");
    }
  }
}

// A refusal reads as the line, then the path of the field where there is one, then the reason. The
// whole text is compared, so rewording a message or counting lines differently fails here.
TEST(ChatPoseEdit, ReadDocumentRefusesWithLineAndField) {
  struct Case {
    const char* name;
    std::string text;
    // The path is built as reading goes on: a root field by its name, an entry as
    // chat_pose_hash[0], and a field in it as chat_pose_hash[0].token. Errors found before any
    // field name is known have no path.
    std::string display;
  };
  const std::vector<Case> cases = {
      // JSON that does not parse.
      {"nothing", "", "line 1: the document ends early: expected a JSON object"},
      {"not an object", "[]", "line 1: expected a JSON object"},
      {"cut short", "{\n  " + kFormat + ",\n  " + kVersion + ",\n",
       "line 4: the document ends early: expected a field name in double quotes"},
      {"a missing comma", "{\n  " + kFormat + "\n  " + kVersion + "\n}",
       "line 3: expected ',' or '}' after a field"},
      {"a missing colon", "{\n  \"format\" 1\n}",
       "line 2: format: expected ':' after the field name"},
      {"an unquoted name", "{\n  format: 1\n}", "line 2: expected a field name in double quotes"},
      {"more after the end", document({kFormat, kVersion, kId}) + "{}",
       "line 8: more after the end of the document"},
      {"a bad list separator", with_entry(R"({"token": "a", "pose": "b"};)"),
       "line 6: chat_pose_hash: expected ',' or ']' after an entry"},
      {"a line break in a text", with_entry("{\"token\": \"a\nb\", \"pose\": \"x\"}"),
       "line 6: chat_pose_hash[0].token: a line break inside a text; write it as \\n"},
      {"a control character in a text", with_entry("{\"token\": \"a\x01\", \"pose\": \"x\"}"),
       "line 6: chat_pose_hash[0].token: a control character inside a text; write it as \\u00XX"},
      {"an unclosed text", "{\n  \"format\": \"brindlecot",
       "line 2: format: the text has no closing quote"},
      {"no escape", with_entry(R"({"token": "\q", "pose": "x"})"),
       "line 6: chat_pose_hash[0].token: \\q is no JSON escape"},
      {"a short \\u", with_entry(R"({"token": "\u12", "pose": "x"})"),
       "line 6: chat_pose_hash[0].token: \\u needs four hexadecimal digits"},
      {"not utf-8", with_entry("{\"token\": \"ab\xFF\", \"pose\": \"x\"}"),
       "line 6: chat_pose_hash[0].token: the document is not UTF-8: invalid utf-8 sequence of 1 "
       "bytes from index 2"},
      {"not utf-8 after an escape", with_entry("{\"token\": \"\\n\xC3\", \"pose\": \"x\"}"),
       "line 6: chat_pose_hash[0].token: the document is not UTF-8: incomplete utf-8 byte "
       "sequence from index 1"},
      {"CRLF lines", "{\r\n  \"id\": 1,\r\n  \"format\": 1\r\n}",
       "line 3: format: expected text, found a number"},
      // Values of the wrong type.
      {"id as text", document({kFormat, kVersion, R"("id": "7")"}),
       "line 4: id: expected a number, found text"},
      {"id as no value", document({kFormat, kVersion, R"("id": seven)"}),
       "line 4: id: expected a JSON value"},
      {"a list as an object", document({kFormat, kVersion, kId, R"("chat_emote_hash": {})"}),
       "line 5: chat_emote_hash: expected an array, found an object"},
      {"an entry as a number", with_entry("1"),
       "line 6: chat_pose_hash[0]: expected an object, found a number"},
      {"a text as a number", with_entry(R"({"token": 1, "pose": "x"})"),
       "line 6: chat_pose_hash[0].token: expected text, found a number"},
      {"bytes as null", with_entry(R"({"token": "a", "pose": "x", "pose_bytes": null})"),
       "line 6: chat_pose_hash[0].pose_bytes: expected text, found null"},
      {"discarded as text", with_entry(R"({"token": "a", "pose": "x", "discarded": "yes"})"),
       "line 6: chat_pose_hash[0].discarded: expected true or false, found text"},
      {"trailing as a list", document({kFormat, kVersion, kId, R"("trailing": [])"}),
       "line 5: trailing: expected text, found an array"},
      // Fields unknown, twice or missing.
      {"an unknown root field", document(root_and(R"("colour": 1)")),
       "line 5: colour: unknown field"},
      {"an unknown entry field", with_entry(R"({"token": "a", "tokens": "x", "pose": "x"})"),
       "line 6: chat_pose_hash[0].tokens: unknown field"},
      {"an unknown kept member", with_entry(R"({"token": "a", "pose": "x", "pose_bites": ""})"),
       "line 6: chat_pose_hash[0].pose_bites: unknown field"},
      {"another list's field", with_entry(R"({"token": "a", "pose": "x", "my_emote": ""})"),
       "line 6: chat_pose_hash[0].my_emote: unknown field"},
      {"a root field twice", document(root_and(R"("id": 8)")), "line 5: id: given twice"},
      {"a text twice", with_entry(R"({"token": "a", "pose": "x", "token": "b"})"),
       "line 6: chat_pose_hash[0].token: given twice"},
      {"bytes twice",
       with_entry(R"({"token": "a", "pose": "x", "pose_bytes": "", "pose_bytes": ""})"),
       "line 6: chat_pose_hash[0].pose_bytes: given twice"},
      {"discarded twice",
       with_entry(R"({"token": "a", "pose": "x", "discarded": false, "discarded": false})"),
       "line 6: chat_pose_hash[0].discarded: given twice"},
      {"no id", document({kFormat, kVersion}), "line 1: no \"id\""},
      {"no format", document({kVersion, kId}), "line 1: no \"format\""},
      {"no list", "{" + kFormat + ", " + kVersion + ", " + kId + ", \"chat_pose_hash\": []}",
       "line 1: no \"chat_emote_hash\""},
      {"an entry without its pose", with_entry(R"({"token": "a"})"),
       "line 6: chat_pose_hash[0]: no \"pose\""},
      // Lone surrogates.
      {"a lead surrogate at the end", with_entry(R"({"token": "\ud800", "pose": "x"})"),
       "line 6: chat_pose_hash[0].token: a lone surrogate \\ud800 is no character"},
      {"a lead surrogate before a character",
       with_entry(R"({"token": "\uD800\u0041", "pose": "x"})"),
       "line 6: chat_pose_hash[0].token: a lone surrogate \\ud800 is no character"},
      {"a trail surrogate", with_entry(R"({"token": "\udc00", "pose": "x"})"),
       "line 6: chat_pose_hash[0].token: a lone surrogate \\udc00 is no character"},
      // Numbers out of range.
      {"an id past any number", document({kFormat, kVersion, R"("id": 1e400)"}),
       "line 4: id: expected a whole number from 0 to 4294967295, found 1e400"},
      {"a number too long to echo",
       document({kFormat, kVersion, "\"id\": 1" + std::string(60, '0')}),
       "line 4: id: expected a whole number from 0 to 4294967295, found 1" + std::string(39, '0') +
           "..."},
      {"an id past 32 bits", document({kFormat, kVersion, R"("id": 4294967296)"}),
       "line 4: id: expected a whole number from 0 to 4294967295, found 4294967296"},
      {"a negative word", document(root_and(R"("chat_pose_word": -1)")),
       "line 5: chat_pose_word: expected a whole number from 0 to 65535, found -1"},
      {"a word past 16 bits", document(root_and(R"("chat_emote_word": 70000)")),
       "line 5: chat_emote_word: expected a whole number from 0 to 65535, found 70000"},
      {"a leading zero", document({kFormat, kVersion, R"("id": 07)"}),
       "line 4: id: expected a whole number from 0 to 4294967295, found 07"},
      {"a fraction", document({kFormat, kVersion, R"("id": 7.0)"}),
       "line 4: id: expected a whole number from 0 to 4294967295, found 7.0"},
      {"missing padding past a string's", document(root_and(R"("missing_padding": 4)")),
       "line 5: missing_padding: expected a whole number from 0 to 3, found 4"},
      // Bytes.
      {"bytes that are not hexadecimal",
       with_entry(R"({"token": "a", "pose": "x", "token_bytes": "xy"})"),
       "line 6: chat_pose_hash[0].token_bytes: expected bytes as pairs of hexadecimal digits, "
       "such as \"00ff\""},
      {"an odd digit", document(root_and(R"("trailing": "0a1")")),
       "line 5: trailing: expected bytes as pairs of hexadecimal digits, such as \"00ff\""},
      {"padding past a string's",
       with_entry(R"({"token": "a", "pose": "x", "pose_padding": "00000000"})"),
       "line 6: chat_pose_hash[0].pose_padding: 4 bytes, more than the 3 it can hold"},
      // The document's own members.
      {"another format", document({R"("format": "chat pose table")", kVersion, kId}),
       "line 2: format: expected \"brindlecot chat pose table\""},
      {"another version", document({kFormat, R"("version": 2)", kId}),
       "line 3: version: 2 is not a version this reader knows; it reads version 1"},
      {"missing padding with trailing bytes",
       document({kFormat, kVersion, kId, R"("trailing": "00")", R"("missing_padding": 1)"}),
       "line 6: missing_padding: a file with trailing bytes lacks no padding; give one of the two"},
      {"missing padding before trailing bytes",
       document({kFormat, kVersion, kId, R"("missing_padding": 1)", R"("trailing": "00")"}),
       "line 5: missing_padding: a file with trailing bytes lacks no padding; give one of the two"},
      {"missing padding after a token",
       document({kFormat, kVersion, kId, R"("missing_padding": 1)"},
                R"({"token": "a", "pose": "b"})"),
       "line 5: missing_padding: only a file that ends with an emote text can lack padding, and "
       "chat_emote_hash is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = cpt::read_document(c.text);
    // A document that is accepted has no error to display, so this has to stop the test before the
    // next line asks for one.
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().display(), c.display);
  }
}

// The pose is the same for every entry, since the cases using this turn on the token and its mark.
// The token is taken as given, even when it is not UTF-8.
EditablePoseEntry pose_entry(std::string token, bool discarded = false) {
  return {std::move(token), std::string("Pose"), discarded};
}

// The defaults give three short texts and no mark, so a case names only the members up to the one
// it is about; to set the mark, the two texts before it have to be given too.
EditableEmoteEntry emote_entry(std::string pose, std::string my_emote = "m",
                               std::string other_emote = "o", bool discarded = false) {
  return {std::move(pose), std::move(my_emote), std::move(other_emote), discarded};
}

// Everything but the pose list keeps its default, so a refusal by encode can only concern these
// entries.
EditableChatPoseTable with_poses(std::vector<EditablePoseEntry> entries) {
  EditableChatPoseTable table;
  table.chat_pose_entries = std::move(entries);
  return table;
}

EditableChatPoseTable with_emotes(std::vector<EditableEmoteEntry> entries) {
  EditableChatPoseTable table;
  table.chat_emote_entries = std::move(entries);
  return table;
}

// The piece is repeated as bytes: "中" is three in UTF-8, so 22,000 of them make 66,000.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The same table type can hold more than the file has room for, so encode checks what a two-byte
// count or length can say, that texts are UTF-8, and that the marks agree with the last-entry-wins
// rule of the decoder.
TEST(ChatPoseEdit, EncodeRefusesWhatTheFileCannotSay) {
  struct Case {
    const char* name;
    EditableChatPoseTable table;
    EncodeError error;
  };
  // Index 65535 is the first entry a list has no room for, and the size is reported although the
  // empty keys repeat unmarked as well. The long text is 22,000 * 3 bytes and a 3-byte mark,
  // 66,003. For a repeat, the message names the last entry with that key: with "a" at 0, 1 and 2,
  // entry 0 is told of chat_pose_hash[2], not of [1], which is itself discarded.
  const std::vector<Case> cases = {
      {"too many tokens",
       with_poses(std::vector<EditablePoseEntry>(65536)),
       {List::kChatPoseHash, 65535, "", "65536 entries, more than a list holds (65,535)"}},
      {"too many poses",
       with_emotes(std::vector<EditableEmoteEntry>(65536)),
       {List::kChatEmoteHash, 65535, "", "65536 entries, more than a list holds (65,535)"}},
      {"a text too long once encoded",
       with_emotes({emote_entry("P", repeated("中", 22000))}),
       {List::kChatEmoteHash, 0, "my_emote",
        "66003 bytes once encoded, more than a string holds (65,535)"}},
      {"an ascii text one byte too long",
       with_poses({pose_entry(std::string(65536, 'a'))}),
       {List::kChatPoseHash, 0, "token",
        "65536 bytes once encoded, more than a string holds (65,535)"}},
      {"a repeated token not marked",
       with_poses({pose_entry("a"), pose_entry("b"), pose_entry("a")}),
       {List::kChatPoseHash, 0, "discarded",
        "the token 'a' comes again in chat_pose_hash[2], which the decoder keeps instead; mark "
        "this entry discarded or remove one of them"}},
      {"the entry kept is the last",
       with_poses({pose_entry("a"), pose_entry("a", true), pose_entry("a")}),
       {List::kChatPoseHash, 0, "discarded",
        "the token 'a' comes again in chat_pose_hash[2], which the decoder keeps instead; mark "
        "this entry discarded or remove one of them"}},
      {"a repeated pose not marked",
       with_emotes({emote_entry("P"), emote_entry("P")}),
       {List::kChatEmoteHash, 0, "discarded",
        "the pose 'P' comes again in chat_emote_hash[1], which the decoder keeps instead; mark "
        "this entry discarded or remove one of them"}},
      {"a mark without a repeat",
       with_poses({pose_entry("a"), pose_entry("b", true)}),
       {List::kChatPoseHash, 1, "discarded",
        "marked discarded, but no later entry has the token 'b', so the decoder keeps it"}},
      {"the last of a repeat marked",
       with_emotes({emote_entry("P", "m", "o", true), emote_entry("P", "m", "o", true)}),
       {List::kChatEmoteHash, 1, "discarded",
        "marked discarded, but no later entry has the pose 'P', so the decoder keeps it"}},
      {"a token not utf-8",
       with_poses({pose_entry("\xC3")}),
       {List::kChatPoseHash, 0, "token",
        "the text is not UTF-8: incomplete utf-8 byte sequence from index 0"}},
      {"an emote not utf-8",
       with_emotes({emote_entry("P", "m", "ok\xFF")}),
       {List::kChatEmoteHash, 0, "other_emote",
        "the text is not UTF-8: invalid utf-8 sequence of 1 bytes from index 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = c.table.encode();
    ASSERT_FALSE(bytes);
    // The whole error is compared, so the list, the index, the field and the message must all
    // agree, not the message alone.
    EXPECT_EQ(bytes.error(), c.error);
    if (c.error.field == "discarded") {
      // The marks the decoder's rule sets are the ones encode asks for.
      EditableChatPoseTable marked = c.table;
      // This has to clear marks as well as set them: in "a mark without a repeat" the token 'b'
      // comes once, and encode succeeds only when its mark is gone.
      marked.mark_repeated_keys();
      EXPECT_TRUE(marked.encode());
    }
  }
  // These rely on the order of the cases: the first concerns tokens and the second emotes. An
  // error that names no list gives an empty name.
  EXPECT_EQ(cases[0].error.list_name(), "chat_pose_hash");
  EXPECT_EQ(cases[1].error.list_name(), "chat_emote_hash");
  EXPECT_EQ(EncodeError{}.list_name(), "");
}

TEST(ChatPoseEdit, TheLargestListAndStringEncode) {
  // 65,535 empty tokens, all but the last marked, and a text of 65,535
  // bytes: the decoder reads them back.
  EditableChatPoseTable table = with_poses(std::vector<EditablePoseEntry>(65535));
  // The last entry is the one that the decoder keeps, so the long text must be here to be found in
  // the decoded map below. Its 65,535 bytes are the most a two-byte length can state.
  table.chat_pose_entries.back().pose.text = std::string(65535, 'p');
  // All tokens are the empty text, so without the marks encode would refuse the first entry as a
  // repeat.
  table.mark_repeated_keys();
  const Bytes bytes = encoded(table);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(read_table(bytes), table);
  // The plain decoder is run on the same bytes, as its map is what the marks describe: of 65,535
  // entries with one key it keeps a single one, and that one has the last entry's text.
  brindlecot_dat::utils::ByteCursor cursor(ByteBuffer(std::span<const std::uint8_t>(bytes)), 0);
  const auto decoded = cpt::ChatPoseTable::decode(cursor);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->chat_pose_hash.size(), 1U);
  EXPECT_EQ(decoded->chat_pose_hash.at(""), std::string(65535, 'p'));
}

TEST(ChatPoseEdit, ADocumentsEncodeNamesTheEntrysLine) {
  // The entries are the raw text between the brackets of the pose list, with their own line
  // breaks, so a case decides which line each entry is on.
  struct Case {
    const char* name;
    std::string entries;
    std::string display;
  };
  const std::vector<Case> cases = {
      {"a repeat not marked",
       "\n    {\"token\": \"a\", \"pose\": \"x\"},\n    {\"token\": \"b\", \"pose\": \"x\"},"
       "\n    {\"token\": \"a\", \"pose\": \"y\"}\n  ",
       "line 6: chat_pose_hash[0].discarded: the token 'a' comes again in chat_pose_hash[2], "
       "which the decoder keeps instead; mark this entry discarded or remove one of them"},
      {"a text too long",
       "\n    {\"token\": \"a\", \"pose\": \"x\"},\n\n    {\"token\": \"b\", \"pose\": \"" +
           repeated("中", 22000) + "\"}\n  ",
       "line 8: chat_pose_hash[1].pose: 66003 bytes once encoded, more than a string holds "
       "(65,535)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "{\n  ";
    text.append(kFormat).append(",\n  ").append(kVersion).append(",\n  ").append(kId);
    text.append(",\n  \"chat_pose_hash\": [").append(c.entries);
    text.append("],\n  \"chat_emote_hash\": []\n}\n");
    auto read = cpt::read_document(text);
    // Reading succeeds although the table cannot be encoded: repeated keys without a mark and
    // texts too long for the file are left for encode to refuse.
    ASSERT_TRUE(read) << read.error().display();
    auto bytes = read->encode();
    ASSERT_FALSE(bytes);
    // Encoding through the document that was read puts the entry's line in front of the list,
    // index and field, in the same form as the reader's own refusals. A table encoded by itself
    // has no lines to give.
    EXPECT_EQ(bytes.error().display(), c.display);
  }
}

}  // namespace
