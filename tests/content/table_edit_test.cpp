// SPDX-License-Identifier: MIT
// The guarded way back from an edited chat pose table to its bytes: the
// bytes decoded as the catalog reads them must give the catalog the table
// describes; and the tokens that catalog shows without texts.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "brindlecot_content/table_edit.hpp"
#include "brindlecot_dat/file_type/chat_pose_document.hpp"
#include "chat_pose_table_builder.hpp"
#include "editable_table.hpp"

namespace {

namespace soul_emote = brindlecot_content::soul_emote;
using brindlecot_dat::file_type::chat_pose_table::EditableChatPoseTable;
using brindlecot_dat::file_type::chat_pose_table::EditableEmoteEntry;
using brindlecot_dat::file_type::chat_pose_table::EditablePoseEntry;
using brindlecot_dat::file_type::chat_pose_table::EncodeError;
using brindlecot_dat::file_type::chat_pose_table::read_document;
using brindlecot_fixtures::Bytes;
using brindlecot_fixtures::ChatPoseTableBuilder;
using List = EncodeError::List;

using brindlecot_fixtures::bytes_of;
using brindlecot_fixtures::encoded;
using brindlecot_fixtures::read_table;

// An entry is kept unless the third argument marks it discarded, so a test spells out the mark
// just where a repeated token needs it.
EditablePoseEntry pose_entry(std::string token, std::string pose, bool discarded = false) {
  return {std::move(token), std::move(pose), discarded};
}

// Gives each pose the same two texts, so entries made here can differ only in pose and mark; a
// test about the texts has to build its entries by hand.
EditableEmoteEntry emote_entry(std::string pose, bool discarded = false) {
  return {std::move(pose), std::string("my"), std::string("other"), discarded};
}

TEST(ChatPoseCheck, PassesForTheTablesOwnBytes) {
  // Repeated keys whose kept entries differ from the discarded ones, keys
  // equal only once decoded, texts kept as their stored bytes, empty texts.
  ChatPoseTableBuilder builder;
  // The token "wave" comes twice with different poses, and the later one, "Bow", is the one the
  // decoder keeps. The byte 0xE9 and the "é" after it form the pair that is equal only once
  // decoded.
  builder.pose("wave", "Wave").raw_pose({0xE9}, {'A'}).pose("wave", "Bow").pose("é", "Bow");
  builder.raw_pose({0xFF, 0xFE, 'h', 0}, {0xEF, 0xBB, 0xBF, 0xFF}).pose("", "");
  builder.emote("Bow", "You bow.", "bows.").emote("Wave", "x", "y").emote("Bow", "You bow!", "");
  builder.emote("", "", "");
  const EditableChatPoseTable table = read_table(builder.build());
  // These bytes come from encoding the table that was read, not from the builder, so the check
  // below compares a table with its own output.
  const Bytes bytes = encoded(table);
  EXPECT_EQ(soul_emote::check_encoded(table, bytes), std::nullopt);
  auto checked = soul_emote::encode_checked(table);
  ASSERT_TRUE(checked) << checked.error().message;
  // The check only accepts or refuses: on success the caller gets the same bytes as from a plain
  // encode.
  EXPECT_EQ(bytes_of(*checked), bytes);
}

TEST(ChatPoseCheck, TheSameCatalogFromEntriesInAnotherOrderPasses) {
  EditableChatPoseTable written;
  // The discarded "bow" drops out, which leaves wave to Wave and bow to Curtsy, the same pairs as
  // in the other table below.
  written.chat_pose_entries = {pose_entry("wave", "Wave"), pose_entry("bow", "Bow", true),
                               pose_entry("bow", "Curtsy")};
  written.chat_emote_entries = {emote_entry("Wave"), emote_entry("Bow")};
  EditableChatPoseTable described;
  described.chat_pose_entries = {pose_entry("bow", "Curtsy"), pose_entry("wave", "Wave")};
  described.chat_emote_entries = {emote_entry("Bow"), emote_entry("Wave")};
  std::vector<std::size_t> without;
  EXPECT_EQ(soul_emote::check_encoded(described, encoded(written), &without), std::nullopt);
  // The positions count entries of the described table, not of the one the bytes came from: "bow"
  // is entry 0 here but entry 2 in the written table. It is listed because no emote entry has the
  // pose "Curtsy".
  EXPECT_EQ(without, std::vector<std::size_t>{0});
}

TEST(ChatPoseCheck, AWrongMarkIsRefusedAsEncodeRefusesIt) {
  // The marks are proved by the check, so they are looked at only when it
  // fails, or when encoding fails; either way the refusal is encode()'s.
  EditableChatPoseTable unmarked;
  // The first "a" is replaced by the second but carries no mark.
  unmarked.chat_pose_entries = {pose_entry("a", "P"), pose_entry("a", "Q")};
  EditableChatPoseTable marked_alone;
  // The opposite mistake: "a" is marked discarded although no later entry repeats it.
  marked_alone.chat_pose_entries = {pose_entry("a", "P", true), pose_entry("b", "Q")};
  EditableChatPoseTable before_bad_text = marked_alone;
  // The byte 0xFF can't occur in UTF-8, so this table has a bad text in entry 1 besides the wrong
  // mark in entry 0. The mark comes first and has to be the one reported.
  before_bad_text.chat_pose_entries[1].pose.text = "\xFF";
  for (const EditableChatPoseTable* table : {&unmarked, &marked_alone, &before_bad_text}) {
    auto plain = table->encode();
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().field, "discarded");
    auto checked = soul_emote::encode_checked(*table);
    ASSERT_FALSE(checked);
    // Compares the whole error, so the list, entry index and message must agree with encode() too,
    // not just the field.
    EXPECT_EQ(checked.error(), plain.error());
  }
}

TEST(ChatPoseCheck, NamesTheFirstEntryThatDiffers) {
  EditableChatPoseTable base;
  // The pose "Bow" has no emote entry, which is why the count messages below speak of 2 tokens but
  // 1 poses.
  base.chat_pose_entries = {pose_entry("wave", "Wave"), pose_entry("bow", "Bow")};
  base.chat_emote_entries = {
      {std::string("Wave"), std::string("You wave."), std::string("waves."), false}};
  // Encoded once from the unchanged base; each case then alters only the description, so every
  // expected message quotes what the base holds.
  const Bytes bytes = encoded(base);
  struct Case {
    const char* name;
    // Turns the table the bytes were encoded from into the one they are
    // checked against.
    std::function<void(EditableChatPoseTable&)> describe;
    // List, entry index, field and message, where the index counts entries of the described table.
    // A difference that belongs to no described entry is reported as kTable, index 0 and an empty
    // field.
    EncodeError error;
  };
  // An entry that can't be matched is named before the totals are compared: adding "nod" makes 3
  // tokens against 2, yet the error points at entry 2. Removing "bow" leaves only entries that
  // match, so just the totals, 2 against 1, show the difference.
  const std::vector<Case> cases = {
      {"a token's pose",
       [](auto& t) { t.chat_pose_entries[1].pose.text = "Curtsy"; },
       {List::kChatPoseHash, 1, "pose", "the encoded table gives the token 'bow' the pose 'Bow'"}},
      {"a token the bytes lack",
       [](auto& t) { t.chat_pose_entries.push_back(pose_entry("nod", "Nod")); },
       {List::kChatPoseHash, 2, "token", "the encoded table has no token 'nod'"}},
      {"a token only the bytes hold",
       [](auto& t) { t.chat_pose_entries.pop_back(); },
       {List::kTable, 0, "", "the encoded table gives 2 tokens and 1 poses, not 1 and 1"}},
      {"a discarded entry is not looked for",
       [](auto& t) { t.chat_pose_entries[1] = pose_entry("nod", "Nod", true); },
       {List::kTable, 0, "", "the encoded table gives 2 tokens and 1 poses, not 1 and 1"}},
      {"a pose the bytes lack",
       [](auto& t) { t.chat_emote_entries[0].pose.text = "Bow"; },
       {List::kChatEmoteHash, 0, "pose", "the encoded table has no pose 'Bow'"}},
      {"a pose's my_emote",
       [](auto& t) { t.chat_emote_entries[0].my_emote.text = "You wave!"; },
       {List::kChatEmoteHash, 0, "my_emote",
        "the encoded table gives the pose 'Wave' the my_emote 'You wave.'"}},
      {"a pose's other_emote",
       [](auto& t) { t.chat_emote_entries[0].other_emote.text = ""; },
       {List::kChatEmoteHash, 0, "other_emote",
        "the encoded table gives the pose 'Wave' the other_emote 'waves.'"}},
      {"a pose only the bytes hold",
       [](auto& t) { t.chat_emote_entries.clear(); },
       {List::kTable, 0, "", "the encoded table gives 2 tokens and 1 poses, not 2 and 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditableChatPoseTable described = base;
    c.describe(described);
    EXPECT_EQ(soul_emote::check_encoded(described, bytes), c.error);
  }
  // Bytes cut inside the first token.
  EXPECT_EQ(soul_emote::check_encoded(base, Bytes(bytes.begin(), bytes.begin() + 9)),
            (EncodeError{List::kTable, 0, "",
                         "the encoded table does not decode: failed to fill whole buffer"}));
}

TEST(ChatPoseCheck, ADocumentsFailureNamesItsLine) {
  const auto document = [](const std::string& entries) {
    return "{\n  \"format\": \"brindlecot chat pose table\",\n  \"version\": 1,\n  \"id\": 7,\n"
           "  \"chat_pose_hash\": [" +
           entries +
           "],\n  \"chat_emote_hash\": [\n    {\"pose\": \"Wave\", \"my_emote\": \"m\", "
           "\"other_emote\": \"o\"}\n  ]\n}\n";
  };
  auto good = read_document(document("\n    {\"token\": \"wave\", \"pose\": \"Wave\"}\n  "));
  ASSERT_TRUE(good) << good.error().display();
  auto bytes = soul_emote::encode_checked(*good);
  ASSERT_TRUE(bytes) << bytes.error().display();
  auto plain = good->encode();
  ASSERT_TRUE(plain);
  EXPECT_EQ(bytes_of(*bytes), bytes_of(*plain));

  auto repeated = read_document(document(
      "\n    {\"token\": \"a\", \"pose\": \"x\"},\n    {\"token\": \"a\", \"pose\": \"y\"}\n  "));
  ASSERT_TRUE(repeated) << repeated.error().display();
  auto refused = soul_emote::encode_checked(*repeated);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "line 6: chat_pose_hash[0].discarded: the token 'a' comes again in chat_pose_hash[1], "
            "which the decoder keeps instead; mark this entry discarded or remove one of them");

  // Where a failure of the check is placed: an entry's line, or the top.
  EXPECT_EQ(good->error_at(List::kChatEmoteHash, 0, "my_emote", "m").display(),
            "line 9: chat_emote_hash[0].my_emote: m");
  // With an empty field the path ends at the entry, without a trailing dot.
  EXPECT_EQ(good->error_at(List::kChatPoseHash, 0, "", "m").display(),
            "line 6: chat_pose_hash[0]: m");
  EXPECT_EQ(good->error_at(List::kTable, 0, "", "m").display(), "line 1: m");
}

TEST(ChatPoseCheck, TokensWithoutEmotes) {
  struct Case {
    const char* name;
    EditableChatPoseTable table;
    std::vector<std::size_t> without;
  };
  EditableChatPoseTable mixed;
  // Entries 1 and 3 have poses without an emote, and entry 5 shows that case matters, as "p" is
  // not "P". Entry 2 also names the missing "Q" but is discarded, so it is not listed. Entry 6 is
  // matched by the second "S", the one that is kept.
  mixed.chat_pose_entries = {
      pose_entry("a", "P"), pose_entry("b", "Q"), pose_entry("c", "Q", true), pose_entry("d", "R"),
      pose_entry("c", "P"), pose_entry("e", "p"), pose_entry("f", "S"),
  };
  mixed.chat_emote_entries = {emote_entry("P"), emote_entry("S", true), emote_entry("S")};
  EditableChatPoseTable no_emotes;
  // Listed in the entries' order, not the keys'.
  no_emotes.chat_pose_entries = {pose_entry("b", "P"), pose_entry("a", "")};
  const std::vector<Case> cases = {
      {"mixed", mixed, {1, 3, 5}},
      {"no emotes", no_emotes, {0, 1}},
      {"empty", EditableChatPoseTable{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 99 is a leftover that must be gone afterwards, even in the empty case: the check
    // replaces the contents of the list instead of adding to them.
    std::vector<std::size_t> without{99};
    EXPECT_EQ(soul_emote::check_encoded(c.table, encoded(c.table), &without), std::nullopt);
    EXPECT_EQ(without, c.without);
  }
}

}  // namespace
