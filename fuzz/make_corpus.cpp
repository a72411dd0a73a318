// SPDX-License-Identifier: MIT
// Writes the seed inputs of the fuzz targets, one directory per target:
//
//   make_corpus <output directory>
//
// creates <output directory>/{archive,chat_pose_table,chat_pose_document,text,namespace,
// marks,manifest}/ and
// fills each with small valid inputs built by the test fixtures, plus a few
// that stop at a known check. Seeds are starting points: they let the
// fuzzers reach deep states (a found entry, a decoded table) from the first
// run instead of rediscovering the formats byte by byte.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive_builder.hpp"
#include "brindlecot_dat/file_type/chat_pose_document.hpp"
#include "brindlecot_dat/file_type/chat_pose_table_edit.hpp"
#include "chat_pose_table_builder.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace brindlecot_fixtures;
namespace fs = std::filesystem;

constexpr std::uint32_t kChatPoseId = 0x0E000007;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes utf16(std::u16string_view text, bool big_endian) {
  Bytes out = big_endian ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
  for (const char16_t unit : text) {
    const auto high = static_cast<std::uint8_t>(unit >> 8);
    const auto low = static_cast<std::uint8_t>(unit & 0xFF);
    out.push_back(big_endian ? high : low);
    out.push_back(big_endian ? low : high);
  }
  return out;
}

ChatPoseTableBuilder sample_table() {
  ChatPoseTableBuilder table;
  table.pose("wave", "Wave").pose("Bow", "Bow").pose("hi", "Wave").pose("", "Shrug");
  table.emote("Wave", "You wave.", "waves at you.").emote("Bow", "", "");
  return table;
}

std::vector<std::pair<std::string, Bytes>> archive_seeds() {
  const Bytes twelve = to_bytes("hello, world");
  const Bytes table = sample_table().build();
  std::vector<std::pair<std::string, Bytes>> seeds;
  // The 140-byte worked example, and its compressed twin.
  seeds.emplace_back("worked_example", make_archive({{"eor/portal", kChatPoseId, twelve}}).bytes());
  seeds.emplace_back("worked_example_zstd",
                     make_archive({{"eor/portal", kChatPoseId, twelve, true}}).bytes());
  seeds.emplace_back("fallback",
                     make_archive({{"eor/portal", kChatPoseId, table, false, true}}).bytes());
  seeds.emplace_back("several_namespaces",
                     make_archive({{"eor/portal", kChatPoseId, table, true},
                                   {"eor/portal", 0x0E000001, to_bytes("one")},
                                   {"eor/portal", 0x0E000009, to_bytes("nine"), true},
                                   {"eor", 5, to_bytes("five")},
                                   {"eor", 7, {}},
                                   {"eor", 9, to_bytes("nine"), false, true},
                                   {"\xC3\xA9t\xC3\xA9", 1, to_bytes("summer")}},
                                  {"empty", "zzz"})
                         .bytes());
  seeds.emplace_back("empty_namespaces", make_archive({}, {"a", "b", "eor/portal"}).bytes());
  seeds.emplace_back("no_namespaces", make_archive({}).bytes());
  ArchiveImage minimal = make_archive({});
  minimal.with_metadata = false;
  minimal.sync();
  seeds.emplace_back("minimal_24_bytes", minimal.bytes());
  // Stops at the per-entry checks: a size that the content does not have.
  ArchiveImage mismatch = make_archive({{"eor/portal", kChatPoseId, twelve, true}});
  mismatch.entries[0].size = 11;
  seeds.emplace_back("size_mismatch", mismatch.bytes());
  ArchiveImage out_of_file = make_archive({{"eor/portal", kChatPoseId, twelve}});
  out_of_file.entries[0].comp_size = 117;
  seeds.emplace_back("range_out_of_bounds", out_of_file.bytes());
  // Entries that declare size 0 but store a legacy frame, empty or not: the
  // decoders then get no room at all, which once reached them as a null
  // destination.
  for (int version = 1; version <= 7; ++version) {
    for (const bool empty : {true, false}) {
      ArchiveImage image =
          make_archive({{"eor/portal", kChatPoseId,
                         empty ? legacy_frame(version, {}) : legacy_frame(version, {"x"})}});
      image.entries[0].flags |= 1U;  // compressed
      image.entries[0].size = 0;
      seeds.emplace_back(
          "legacy_v0" + std::to_string(version) + (empty ? "_empty" : "_content") + "_into_size_0",
          image.bytes());
    }
  }
  // A span whose ids are out of order, which lookups do not detect.
  ArchiveImage unsorted = make_archive(
      {{"eor", 1, to_bytes("a")}, {"eor", 5, to_bytes("b")}, {"eor", 9, to_bytes("c")}});
  std::swap(unsorted.entries[0].file_id, unsorted.entries[2].file_id);
  seeds.emplace_back("unsorted_span", unsorted.bytes());
  return seeds;
}

std::vector<std::pair<std::string, Bytes>> chat_pose_table_seeds() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  // The 24-byte worked example.
  seeds.emplace_back("worked_example", Bytes{0x01, 0, 0,   0,   0x01, 0, 0, 0, 0x02, 0, 'a', 'b',
                                             0x03, 0, 'c', 'd', 'e',  0, 0, 0, 0,    0, 0,   0});
  seeds.emplace_back("empty_maps", Bytes{7, 0, 0, 14, 0, 0, 0xAA, 0xBB, 0, 0, 0xCC, 0xDD});
  seeds.emplace_back("sample", sample_table().build());

  ChatPoseTableBuilder encodings;
  encodings
      .raw_pose(raw_text("caf\xE9"), utf8_text("Caf\xC3\xA9"))  // windows-1252
      .raw_pose(raw_text("\x80\x81\x9F"), raw_text("\xEF\xBB\xBF"
                                                   "ab"))                      // cp1252 high, BOM
      .raw_pose(utf16(u"sm\u00EFle", false), utf16(u"Smile\U0001F600", true))  // UTF-16 both ways
      .raw_pose(raw_text("\xEF\xBB"), raw_text("\xFF\xFE"
                                               "A"))  // short mark, odd byte
      .raw_emote(utf8_text("Caf\xC3\xA9"), raw_text("\xEF\xBB\xBF\xE2\x82"),
                 utf16(u"\xD800x", false));
  encodings.padding_byte = 0xEE;
  encodings.pose_skipped_word = 0xFFFF;
  seeds.emplace_back("encodings", encodings.build());

  ChatPoseTableBuilder duplicates;
  duplicates.pose("wave", "Wave").pose("wave", "Bow").raw_pose(raw_text("ab"), raw_text("x"));
  duplicates.raw_pose(raw_text("\xEF\xBB\xBF"
                               "ab"),
                      raw_text("y"));
  duplicates.emote("Wave", "a", "b").emote("Wave", "c", "d");
  seeds.emplace_back("duplicate_keys", duplicates.build());

  ChatPoseTableBuilder unpadded = sample_table();
  unpadded.final_padding = false;
  seeds.emplace_back("no_final_padding", unpadded.build());

  ChatPoseTableBuilder trailer = sample_table();
  trailer.id = 1;
  trailer.trailer = to_bytes("trailing bytes");
  seeds.emplace_back("trailer", trailer.build());

  ChatPoseTableBuilder overcount;
  overcount.pose("a", "b");
  overcount.pose_count = 3;
  seeds.emplace_back("count_too_large", overcount.build());

  Bytes cut = sample_table().build();
  cut.resize(cut.size() - 3);  // inside the last other_emote
  seeds.emplace_back("cut_in_other_emote", cut);
  return seeds;
}

// fuzz_chat_pose_document reads every input both as a table's bytes and as a
// document's text, so its seeds are some of each: tables holding what the
// editable value must keep, and documents written otherwise than the writer
// writes them, or holding kept members that no longer fit their texts.
std::vector<std::pair<std::string, Bytes>> chat_pose_document_seeds() {
  std::vector<std::pair<std::string, Bytes>> seeds;

  ChatPoseTableBuilder encodings;
  encodings
      .raw_pose(raw_text("caf\xE9"), raw_text("\x81\x80"))  // windows-1252, a C1 control
      .raw_pose(raw_text("\xEF\xBB\xBF"
                         "ab"),
                raw_text("\xEF\xBB\xBF\xC3\xAF\xC2\xBB\xC2\xBF"))  // ASCII behind a mark; "ï»¿"
      .raw_pose(utf16(u"A\U0001F600", false), utf16(u"\xDC00z", true))  // UTF-16, a lone surrogate
      .raw_pose(raw_text("\xEF\xBB"), raw_text("\xFF\xFE"
                                               "A"))  // a short mark, an odd byte
      .raw_emote(raw_text("\xFE\xFF"), raw_text("\xEF\xBB\xBF\xE2\x82"), raw_text("\xFF\xFE"))
      // Texts whose windows-1252 form would begin like the UTF-16 marks.
      .raw_emote(utf16(u"\u00FF\u00FEx", false), utf16(u"\u00FE\u00FF", true), raw_text(""));
  encodings.pose_skipped_word = 0x8001;
  encodings.emote_skipped_word = 0xFFFF;
  seeds.emplace_back("table_encodings", encodings.build());

  ChatPoseTableBuilder repeated;
  repeated.pose("wave", "Wave").pose("wave", "Bow").raw_pose(raw_text("ab"), raw_text("x"));
  repeated.raw_pose(raw_text("\xEF\xBB\xBF"
                             "ab"),
                    raw_text("y"));  // the same key once decoded
  repeated.emote("Wave", "a", "b").emote("Bow", "", "").emote("Wave", "c", "d");
  seeds.emplace_back("table_repeated_keys", repeated.build());

  ChatPoseTableBuilder padded = sample_table();
  padded.padding_byte = 0x5A;
  seeds.emplace_back("table_nonzero_padding", padded.build());

  ChatPoseTableBuilder trailer = sample_table();
  trailer.trailer = Bytes{0x00, 0xFF, 0x10};
  seeds.emplace_back("table_trailing_bytes", trailer.build());

  // The file ends inside the last string's padding: all three bytes of it
  // missing, then only one.
  ChatPoseTableBuilder cut;
  cut.pose("hi", "Wave").emote("Wave", "You wave.", "w");
  cut.final_padding = false;
  seeds.emplace_back("table_no_final_padding", cut.build());
  cut.final_padding = true;
  cut.padding_byte = 0x01;
  Bytes one_short = cut.build();
  one_short.pop_back();
  seeds.emplace_back("table_padding_cut_short", one_short);

  // The writer's own document of a table that keeps everything.
  const auto read =
      brindlecot_dat::file_type::chat_pose_table::EditableChatPoseTable::read(encodings.build());
  if (!read) throw std::runtime_error("the encodings seed does not decode");
  seeds.emplace_back("document_of_encodings",
                     to_bytes(brindlecot_dat::file_type::chat_pose_table::to_document(*read)));

  // Spelled otherwise than the writer spells it: a byte-order mark, CRLF,
  // tabs, members in another order, escapes, upper-case hexadecimal.
  seeds.emplace_back("document_spelled_otherwise",
                     to_bytes("\xEF\xBB\xBF{\"chat_emote_hash\":[{\"other_emote\":\"\\u00e9\\/\","
                              "\"pose\":\"Wave\",\"my_emote\":\"\\ud83d\\ude00\\t\"}],\r\n"
                              "\t\"id\":4294967295, \"version\":1,\"chat_pose_word\":65535,\r\n"
                              "\"format\":\"brindlecot chat pose table\",\"chat_pose_hash\":[\r\n"
                              "{\"pose\":\"Wave\",\"token\":\"caf\xC3\xA9\",\"token_bytes\":"
                              "\"636166E9\"}],\"trailing\":\"00FF\"}"));
  // Kept members that no longer fit: stored bytes of another text, padding
  // of the wrong width; repeated keys marked, and the file cut short.
  seeds.emplace_back(
      "document_kept_members",
      to_bytes("{\n  \"format\": \"brindlecot chat pose table\",\n  \"version\": 1,\n"
               "  \"id\": 7,\n  \"chat_pose_hash\": [\n"
               "    {\"token\": \"a\", \"pose\": \"b\", \"token_bytes\": \"efbbbf78\", "
               "\"pose_padding\": \"0102\", \"discarded\": true},\n"
               "    {\"token\": \"a\", \"pose\": \"\\u00ff\\u00fe\", \"pose_padding\": \"ff\"}\n"
               "  ],\n  \"chat_emote_word\": 3,\n  \"chat_emote_hash\": [\n"
               "    {\"pose\": \"b\", \"my_emote\": \"\\u0080\", \"other_emote\": \"x\", "
               "\"other_emote_bytes\": \"fffe7800\", \"other_emote_padding\": \"000000\"}\n"
               "  ],\n  \"missing_padding\": 2\n}\n"));
  // Missing padding where no emote string ends the file: the encoder once
  // cut the last token's pose short there, before the emote list's header,
  // and wrote bytes that do not decode.
  seeds.emplace_back("document_missing_padding_without_emotes",
                     to_bytes("{\"format\":\"brindlecot chat pose table\",\"version\":1,"
                              "\"id\":0,\"chat_pose_hash\":[{\"token\":\"a\",\"pose\":"
                              "\"b\"}],\"chat_emote_hash\":[],\"missing_padding\":1}"));
  // Refused by the reader: a lone surrogate deep inside.
  seeds.emplace_back("document_lone_surrogate",
                     to_bytes("{\"format\": \"brindlecot chat pose table\", \"version\": 1, "
                              "\"id\": 0, \"chat_pose_hash\": [{\"token\": \"\\udc00\", "
                              "\"pose\": \"\"}], \"chat_emote_hash\": []}"));
  return seeds;
}

std::vector<std::pair<std::string, Bytes>> text_seeds() {
  return {
      {"ascii", to_bytes("Hello, world")},
      {"empty", {}},
      {"cp1252", raw_text("\x80\x81\x8D\x8F\x90\x9D\x9F\xA0\xE9\xFF")},
      {"utf8_bom", raw_text("\xEF\xBB\xBF"
                            "caf\xC3\xA9 \xF0\x9F\x98\x80")},
      {"utf8_bom_malformed", raw_text("\xEF\xBB\xBF\xE0\x80\xED\xA0\x80\xF4\x90\xC3")},
      {"utf8_bom_alone", raw_text("\xEF\xBB\xBF")},
      {"short_mark", raw_text("\xEF\xBB")},
      {"utf16le", utf16(u"A\u00E9\U0001F600", false)},
      {"utf16be", utf16(u"A\u00E9\U0001F600", true)},
      {"utf16le_lone_surrogates", concat({utf16(u"\xDC00\xD800"
                                                "a\xD800",
                                                false),
                                          {0x41}})},
      {"utf16_mark_alone", raw_text("\xFF\xFE")},
      {"pstring", Bytes{0x05, 0x00, 0xFF, 0xFE, 0x41, 0x00, 0x42}},
      {"pstring_short", Bytes{0x0A, 0x00, 'a', 'b', 'c', 'd'}},
  };
}

std::vector<std::pair<std::string, Bytes>> namespace_seeds() {
  const auto field = [](std::string_view label) {
    const LabelField f = label_field(label);
    return Bytes(f.begin(), f.end());
  };
  return {
      {"eor_portal", field("eor/portal")},
      {"two_labels", concat({field("eor"), field("eor/portal")})},
      {"full_32", Bytes(32, 'q')},
      {"two_byte_chars",
       to_bytes("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9")},
      {"trailing_data", field(std::string_view("abc\0d", 5))},
      {"invalid_utf8", field("\xFF")},
      {"incomplete_utf8", field("\xE2\x82")},
      {"label_text", to_bytes("eor/portal")},
      {"label_33", Bytes(33, 'x')},
      {"label_with_nul", Bytes{'a', 0, 'b'}},
  };
}

// Stacks in fuzz_marks' spelling (brindlecot_fuzz::encode_stack): labels
// a, ab, b, é are 0 to 3, file ids 0 to 6 are themselves and 7 is 0xFFFFFFFF.
std::vector<std::pair<std::string, Bytes>> marks_seeds() {
  using brindlecot_fuzz::encode_stack;
  using brindlecot_fuzz::StackRecordCode;
  using Span = brindlecot_fuzz::StackSpanCode;
  const auto id = [](std::uint8_t i) { return StackRecordCode{i, false, 0}; };
  const auto fallback = [](std::uint8_t i) { return StackRecordCode{i, true, 0}; };
  const auto copy = [](std::uint8_t back) { return StackRecordCode{0, false, back}; };
  constexpr std::uint8_t kA = 0, kAb = 1, kB = 2, kE = 3;
  return {
      // The two archives of the ls tests: a:1 in both (the first serves),
      // a:2 a fallback in the first and regular in the second, b:0xFFFFFFFF
      // in the first alone.
      {"two_archives",
       encode_stack({{Span{kA, true, {id(1), fallback(2)}}, Span{kB, true, {id(7)}}},
                     {Span{kA, true, {id(1), id(2)}}}})},
      // Three copies of one key side by side: the search lands on the middle one.
      {"three_copies_in_a_row", encode_stack({{Span{kA, true, {id(0), id(3), id(3), id(3), id(5)}}},
                                              {Span{kA, true, {fallback(3)}}}})},
      // A record and its copy byte for byte, in two archives holding the key.
      {"record_copied_whole", encode_stack({{Span{kA, true, {fallback(4)}}},
                                            {Span{kA, true, {id(2), id(4), copy(1), id(6)}}}})},
      // Spans out of file id order, where the search misses some copies or
      // all of them, between spans in order, in every archive.
      {"spans_out_of_order",
       encode_stack({{Span{kA, true, {id(1), id(2)}}, Span{kAb, false, {id(6), id(4), id(0)}},
                      Span{kB, true, {id(2)}}},
                     {Span{kAb, false, {id(4), id(4), id(1), id(4), id(0), id(4)}},
                      Span{kE, false, {id(5), id(2), id(5)}}},
                     {Span{kAb, true, {fallback(0), fallback(4), fallback(6)}}}})},
      // Fallbacks everywhere: the first copy of each key serves.
      {"fallbacks_only",
       encode_stack({{Span{kA, true, {fallback(1), fallback(7)}}},
                     {Span{kA, true, {fallback(1)}}, Span{kE, true, {fallback(7)}}},
                     {Span{kE, true, {fallback(7), fallback(7)}}},
                     {Span{kA, true, {fallback(7)}}}})},
      // An archive without spans, one with an empty span, and keys at both
      // ends of the file id range.
      {"empty_archives",
       encode_stack(
           {{}, {Span{kA, false, {}}, Span{kB, true, {id(0), id(7)}}}, {Span{kB, true, {id(7)}}}})},
      // A copy whole of a record of another span, so its stored label is not
      // its span's; and a label that is a prefix of another.
      {"copy_from_another_span",
       encode_stack({{Span{kA, true, {id(3), id(5)}}, Span{kAb, false, {id(3), copy(2), id(1)}}},
                     {Span{kA, false, {id(5), id(3)}}, Span{kAb, true, {id(3)}}}})},
  };
}

// Manifests as extract writes them (a whole stack's, one archive's with
// --decode) and as people write them by hand, and a few that stop at a known
// refusal, a number beyond a double's range among them.
std::vector<std::pair<std::string, Bytes>> manifest_seeds() {
  return {
      {"stack",
       to_bytes("{\n  \"manifest\": \"brindlecot-zev extract\",\n  \"version\": 1,\n"
                "  \"namespaces\": [\n    {\n      \"label\": \"empty\",\n"
                "      \"path\": \"empty\",\n      \"entries\": []\n    },\n    {\n"
                "      \"label\": \"eor/portal\",\n      \"path\": \"eor/portal\",\n"
                "      \"entries\": [\n        {\"key\":\"eor/portal:0x0E000007\","
                "\"file_id\":234881031,\"file\":\"eor/portal/0x0E000007\",\"type_id\":4660,"
                "\"fallback\":true,\"compressed\":true,\"source\":\"core.zev\"},\n"
                "        {\"key\":\"eor/portal:0x0E000008\",\"file_id\":234881032,"
                "\"file\":\"eor/portal/0x0E000008\",\"type_id\":0,\"fallback\":false,"
                "\"compressed\":false,\"source\":\"mods.zev\"}\n      ]\n    }\n  ]\n}\n")},
      {"one_archive_decoded",
       to_bytes("{\"manifest\":\"brindlecot-zev extract\",\"version\":1,"
                "\"archive\":\"caf\\u00e9.zev\",\"archive_base64\":\"Y2Fm6S56ZXY=\","
                "\"namespaces\":[{\"label\":\"%2E%2E\",\"path\":\"%252E%252E\","
                "\"entries\":[{\"file_id\":1,\"file\":\"%252E%252E/0x00000001.json\","
                "\"form\":\"document\",\"source_base64\":\"/w==\"},{\"file_id\":4294967295,"
                "\"file\":\"%252E%252E/0xFFFFFFFF\",\"form\":\"bytes\"}]}]}")},
      {"by_hand", to_bytes("{\"namespaces\": [{\"label\": \"\u00e9t\u00e9\"}, {\"label\": \"n\", "
                           "\"entries\": [{\"file_id\": 2, \"file\": \"n/2\", \"key\": 2, "
                           "\"source\": null}]}], \"extra\": [1.5, -2, true, null, {}]}")},
      {"number_overflow", to_bytes("{\"namespaces\":[],\"x\":1e400}")},
      {"file_id_too_large",
       to_bytes("{\"namespaces\":[{\"label\":\"n\",\"entries\":[{\"file_id\":4294967296,"
                "\"file\":\"n/0x00000001\"}]}]}")},
      {"label_too_long",
       to_bytes("{\"namespaces\":[{\"label\":\"" + std::string(33, 'l') + "\"}]}")},
      {"syntax_error", to_bytes("{\"namespaces\": [} ")},
  };
}

void write_seeds(const fs::path& dir, const std::vector<std::pair<std::string, Bytes>>& seeds) {
  fs::create_directories(dir);
  for (const auto& [name, bytes] : seeds) write_file(dir / name, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fprintf(stderr, "usage: make_corpus <output directory>\n");
    return 2;
  }
  try {
    const fs::path out = argv[1];
    write_seeds(out / "archive", archive_seeds());
    write_seeds(out / "chat_pose_table", chat_pose_table_seeds());
    write_seeds(out / "chat_pose_document", chat_pose_document_seeds());
    write_seeds(out / "text", text_seeds());
    write_seeds(out / "namespace", namespace_seeds());
    write_seeds(out / "marks", marks_seeds());
    write_seeds(out / "manifest", manifest_seeds());
  } catch (const std::exception& e) {
    (void)std::fprintf(stderr, "make_corpus: %s\n", e.what());
    return 1;
  }
  return 0;
}
