// SPDX-License-Identifier: MIT
// The chat pose table's document through the built executable: decode and
// encode give back the served bytes, extract --decode and pack do the same
// through a folder, an edit reaches the catalog, and a document that cannot
// be encoded is refused, naming its line and field, before any output exists.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archive_builder.hpp"
#include "built_tools.hpp"
#include "chat_pose_table_builder.hpp"

namespace {

using namespace brindlecot_fixtures;
using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kKey = "eor/portal:0x0E000007";

// A table with what a document must keep beyond its texts: a text stored
// as UTF-8 after a mark that windows-1252 could hold, one in windows-1252,
// a repeated token, non-zero skipped words and padding, trailing bytes.
Bytes odd_table() {
  ChatPoseTableBuilder t;
  t.pose("wave", "Wave");
  t.raw_pose(to_bytes("caf\xE9"), to_bytes("Toast"));
  t.pose("café", "Toast");
  t.pose("wave", "Bow");
  t.pose("shrug", "Shrug");
  t.emote("Wave", "You wave.", "waves.");
  t.emote("Toast", "You raise a glass.", "raises a glass.");
  t.emote("Bow", "You bow.", "bows.");
  t.pose_skipped_word = 0x1234;
  t.emote_skipped_word = 7;
  t.padding_byte = 0xAA;
  t.trailer = to_bytes("tail");
  return t.build();
}

// One archive holding the table, in a folder of its own.
struct Served {
  TempDir root;
  fs::path archive = root.path() / "core.zev";
  Bytes table;
  explicit Served(Bytes t = odd_table()) : table(std::move(t)) {
    write_file(archive, make_archive({{"eor/portal", 0x0E000007, table, true},
                                      {"eor/ui", 1, to_bytes("menu")}})
                            .bytes());
  }
  fs::path at(const std::string& name) const { return root.path() / name; }
};

void write_text(const fs::path& path, const std::string& text) { write_file(path, to_bytes(text)); }

// A path as the tools show a file they found: with the system's separators.
std::string shown(fs::path path) { return path.make_preferred().string(); }

std::string warning_of_shrug(const fs::path& doc, int line) {
  return fmt::format(
      "brindlecot-zev: warning: '{}': line {}: chat_pose_hash[4].pose: the token 'shrug' selects "
      "the pose 'Shrug', which no entry of chat_emote_hash has; the catalog shows it without "
      "texts\n",
      shown(doc), line);
}

TEST(ZevDocument, DecodeThenEncodeGivesTheServedBytes) {
  const Served s;
  const ProcessRun decoded = run_zev({"decode", s.archive.string()});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_EQ(decoded.err, "");
  // Everything the decoder passes over is in the document, by name.
  const Json doc = Json::parse(decoded.out);
  EXPECT_EQ(doc["chat_pose_word"], 0x1234);
  EXPECT_EQ(doc["chat_emote_word"], 7);
  EXPECT_EQ(doc["trailing"], "7461696c");
  EXPECT_EQ(doc["chat_pose_hash"][0], (Json{{"token", "wave"},
                                            {"pose", "Wave"},
                                            {"token_padding", "aaaa"},
                                            {"pose_padding", "aaaa"},
                                            {"discarded", true}}));
  EXPECT_EQ(doc["chat_pose_hash"][2]["token_bytes"], "efbbbf636166c3a9");
  EXPECT_FALSE(doc["chat_pose_hash"][1].contains("token_bytes"));

  const fs::path doc_file = s.at("table.json");
  ASSERT_EQ(run_zev({"decode", s.archive.string(), "-o", doc_file.string()}).status, 0);
  EXPECT_EQ(read_file(doc_file), decoded.out);
  const fs::path table = s.at("table.bin");
  const ProcessRun encoded = run_zev({"encode", doc_file.string(), "-o", table.string()});
  EXPECT_EQ(encoded.status, 0);
  EXPECT_EQ(encoded.out, "");
  EXPECT_EQ(encoded.err, warning_of_shrug(doc_file, 11));
  EXPECT_EQ(to_bytes(read_file(table)), s.table);
  // To standard output too, and the document made again is the same text.
  const ProcessRun piped = run_zev({"encode", doc_file.string()});
  EXPECT_EQ(to_bytes(piped.out), s.table);
  write_file(s.at("again.zev"), make_archive({{"eor/portal", 0x0E000007, s.table}}).bytes());
  EXPECT_EQ(run_zev({"decode", s.at("again.zev").string()}).out, decoded.out);
}

TEST(ZevDocument, ExtractDecodeAndPackGiveTheTableBack) {
  const Served s;
  const fs::path dir = s.at("mod");
  const ProcessRun extracted =
      run_zev({"extract", s.archive.string(), "--decode", "-C", dir.string()});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  const fs::path doc_file = dir / "eor/portal/0x0E000007.json";
  EXPECT_EQ(read_file(doc_file), run_zev({"decode", s.archive.string()}).out);
  // Only the known type is decoded.
  EXPECT_EQ(read_file(dir / "eor/ui/0x00000001"), "menu");
  const Json manifest = Json::parse(read_file(dir / ".zev-manifest.json"));
  const Json& entry = manifest["namespaces"][0]["entries"][0];
  EXPECT_EQ(entry["file"], "eor/portal/0x0E000007.json");
  EXPECT_EQ(entry["form"], "document");
  EXPECT_EQ(manifest["namespaces"][1]["entries"][0]["form"], "bytes");

  const fs::path out = s.at("patch.zev");
  const ProcessRun packed = run_zev({"pack", dir.string(), "-o", out.string()});
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(packed.err, warning_of_shrug(doc_file, 11));
  EXPECT_EQ(to_bytes(run_zev({"cat", out.string(), kKey}).out), s.table);
  // The manifest's settings still apply to the encoded entry.
  EXPECT_NE(run_zev({"ls", out.string()}).out.find("z-s    eor/portal:0x0E000007"),
            std::string::npos);

  // Without a manifest, a .json name marks the document.
  fs::remove(dir / ".zev-manifest.json");
  const fs::path bare = s.at("bare.zev");
  ASSERT_EQ(run_zev({"pack", dir.string(), "-o", bare.string()}).status, 0);
  EXPECT_EQ(to_bytes(run_zev({"cat", bare.string(), kKey}).out), s.table);
}

TEST(ZevDocument, AnEditReachesTheCatalogAndChangesOnlyItsString) {
  const Served s;
  Json doc = Json::parse(run_zev({"decode", s.archive.string()}).out);
  doc["chat_emote_hash"][0]["other_emote"] = "waves warmly.";
  doc["chat_pose_hash"].push_back({{"token", "salut"}, {"pose", "Wave"}});
  // Renamed: the first "wave" is no longer repeated, so no longer discarded.
  doc["chat_pose_hash"][3]["token"] = "Wave";
  doc["chat_pose_hash"][0].erase("discarded");
  doc["chat_emote_hash"].push_back(
      {{"pose", "Shrug"}, {"my_emote", "You shrug."}, {"other_emote", "shrugs ツ"}});
  const fs::path doc_file = s.at("edited.json");
  write_text(doc_file, doc.dump(2));
  const fs::path table = s.at("edited.bin");
  const ProcessRun encoded = run_zev({"encode", doc_file.string(), "-o", table.string()});
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  EXPECT_EQ(encoded.err, "") << doc.dump(2);
  const Bytes bytes = to_bytes(read_file(table));
  // Nothing before the first edited string moved, the renamed token, which
  // takes 8 bytes before its pose's prefix; but the token count (bytes 4
  // and 5), one more.
  EXPECT_EQ(bytes[4], s.table[4] + 1);
  const std::size_t bow = std::string(s.table.begin(), s.table.end()).find("Bow");
  ASSERT_NE(bow, std::string::npos);
  const auto first_edit = static_cast<std::ptrdiff_t>(bow - 2 - 8);
  EXPECT_TRUE(std::equal(s.table.begin(), s.table.begin() + 4, bytes.begin()));
  EXPECT_TRUE(std::equal(s.table.begin() + 5, s.table.begin() + first_edit, bytes.begin() + 5));
  EXPECT_NE(s.table[static_cast<std::size_t>(first_edit) + 2],
            bytes[static_cast<std::size_t>(first_edit) + 2]);
  write_file(s.at("edited.zev"), make_archive({{"eor/portal", 0x0E000007, bytes}}).bytes());
  const auto resolve = [&](const char* token) {
    return run_tool({s.at("edited.zev").string(), "--token", token}).out;
  };
  EXPECT_EQ(resolve("salut"),
            "token: salut\npose: Wave\nmy_emote: You wave.\n"
            "other_emote: waves warmly.\n");
  EXPECT_EQ(resolve("Wave"), "token: Wave\npose: Bow\nmy_emote: You bow.\nother_emote: bows.\n");
  EXPECT_EQ(resolve("wave"),
            "token: wave\npose: Wave\nmy_emote: You wave.\n"
            "other_emote: waves warmly.\n");
  EXPECT_EQ(resolve("shrug"),
            "token: shrug\npose: Shrug\nmy_emote: You shrug.\n"
            "other_emote: shrugs ツ\n");
  // The new text has no windows-1252 form, so it is UTF-8 after its mark.
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("\xEF\xBB\xBFshrugs \xE3\x83\x84"),
            std::string::npos);

  // A token removed, both of its entries: the catalog no longer has it.
  auto& tokens = doc["chat_pose_hash"];
  tokens.erase(tokens.begin() + 1, tokens.begin() + 3);
  write_text(doc_file, doc.dump());
  ASSERT_EQ(run_zev({"encode", doc_file.string(), "-o", table.string(), "-f"}).status, 0);
  write_file(s.at("edited.zev"),
             make_archive({{"eor/portal", 0x0E000007, to_bytes(read_file(table))}}).bytes());
  const ProcessRun gone = run_tool({s.at("edited.zev").string(), "--token", "café"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.out, "");
  EXPECT_EQ(run_tool({s.at("edited.zev").string(), "--limit", "0"}).out.substr(0, 39),
            "loaded 4 soul emote tokens and 4 poses\n");
}

TEST(ZevDocument, RefusalsNameTheLineAndFieldAndWriteNothing) {
  const Served s;
  const std::string good = run_zev({"decode", s.archive.string()}).out;
  // The document with line `line` (from 1) replaced.
  const auto with_line = [&](std::size_t line, const std::string& text) {
    std::string doc = good;
    std::size_t start = 0;
    for (std::size_t i = 1; i < line; ++i) start = doc.find('\n', start) + 1;
    return doc.replace(start, doc.find('\n', start) - start, text);
  };
  struct Case {
    std::string name;
    std::string doc;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{\n  \"format\": \"brindlecot chat pose table\",\n  oops",
       "line 3: expected a field name in double quotes"},
      {"a wrong type", with_line(7, R"(    {"token": 5, "pose": "Wave", "discarded": true},)"),
       "line 7: chat_pose_hash[0].token: expected text, found a number"},
      {"an unknown field", with_line(8, R"(    {"token": "café", "pose": "Toast", "emote": "x"},)"),
       "line 8: chat_pose_hash[1].emote: unknown field"},
      {"a lone surrogate", with_line(8, R"(    {"token": "\udc01", "pose": "Toast"},)"),
       "line 8: chat_pose_hash[1].token: a lone surrogate \\udc01 is no character"},
      {"a repeated token not marked",
       with_line(7, R"(    {"token": "wave", "pose": "Wave", "token_padding": "aaaa"},)"),
       "line 7: chat_pose_hash[0].discarded: the token 'wave' comes again in chat_pose_hash[3], "
       "which the decoder keeps instead; mark this entry discarded or remove one of them"},
      {"a number too large", with_line(4, R"(  "id": 1e400,)"),
       "line 4: id: expected a whole number from 0 to 4294967295, found 1e400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path doc_file = s.at("bad.json");
    write_text(doc_file, c.doc);
    const fs::path table = s.at("never.bin");
    const ProcessRun encoded = run_zev({"encode", doc_file.string(), "-o", table.string()});
    EXPECT_EQ(encoded.status, 1);
    EXPECT_EQ(encoded.out, "");
    EXPECT_EQ(encoded.err, fmt::format("brindlecot-zev: '{}': {}\n", doc_file.string(), c.reason));
    EXPECT_FALSE(fs::exists(table));
    // pack refuses the same document before its OUT exists.
    const fs::path dir = s.at("mod");
    fs::remove_all(dir);
    fs::create_directories(dir / "eor/portal");
    write_text(dir / "eor/portal/0x0E000007.json", c.doc);
    const fs::path out = s.at("never.zev");
    const ProcessRun packed = run_zev({"pack", dir.string(), "-o", out.string()});
    EXPECT_EQ(packed.status, 1);
    EXPECT_EQ(packed.err, fmt::format("brindlecot-zev: '{}': {}\n",
                                      shown(dir / "eor/portal/0x0E000007.json"), c.reason));
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(ZevDocument, WhatDecodeAndTheDocumentFormsRefuse) {
  const Served s;
  // No table served.
  write_file(s.at("ui.zev"), make_archive({{"eor/ui", 1, to_bytes("menu")}}).bytes());
  const ProcessRun none = run_zev({"decode", s.at("ui.zev").string()});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, fmt::format("brindlecot-zev: '{}': no archive holds {}\n",
                                  s.at("ui.zev").string(), kKey));
  // A table cut short: decode fails, extract --decode writes its bytes.
  const Served cut(Bytes{1, 0, 0, 0, 1});
  const ProcessRun short_table = run_zev({"decode", cut.archive.string()});
  EXPECT_EQ(short_table.status, 1);
  EXPECT_EQ(short_table.err,
            fmt::format("brindlecot-zev: '{}': {}: does not decode as a chat pose table: failed "
                        "to fill whole buffer\n",
                        cut.archive.string(), kKey));
  const fs::path dir = cut.at("mod");
  const ProcessRun extracted =
      run_zev({"extract", cut.archive.string(), "--decode", "-C", dir.string()});
  EXPECT_EQ(extracted.status, 0);
  EXPECT_EQ(extracted.err,
            fmt::format("brindlecot-zev: warning: '{}': {}: does not decode as a chat pose "
                        "table: failed to fill whole buffer; written as its bytes\n",
                        cut.archive.string(), kKey));
  EXPECT_EQ(to_bytes(read_file(dir / "eor/portal/0x0E000007")), cut.table);
  // Only the chat pose table has a document form.
  const fs::path other = s.at("other");
  fs::create_directories(other / "eor/ui");
  write_text(other / "eor/ui/0x00000001.json", "{}");
  write_text(
      other / ".zev-manifest.json",
      R"({"namespaces":[{"label":"eor/ui","entries":[{"file_id":1,"file":"eor/ui/0x00000001.json","form":"document"}]}]})");
  const ProcessRun packed = run_zev({"pack", other.string(), "-o", s.at("x.zev").string()});
  EXPECT_EQ(packed.status, 1);
  EXPECT_EQ(packed.err,
            fmt::format("brindlecot-zev: '{}': eor/ui:0x00000001 has no document form; only {} "
                        "has one\n",
                        shown(other / "eor/ui/0x00000001.json"), kKey));
  // The manifest's form is one of two words.
  write_text(
      other / ".zev-manifest.json",
      R"({"namespaces":[{"label":"eor/ui","entries":[{"file_id":1,"file":"eor/ui/0x00000001.json","form":"text"}]}]})");
  EXPECT_EQ(run_zev({"pack", other.string(), "-o", s.at("x.zev").string()}).err,
            fmt::format("brindlecot-zev: '{}': namespaces[0].entries[0]: \"form\" is neither "
                        "\"bytes\" nor \"document\"\n",
                        (other / ".zev-manifest.json").string()));
  // Without a manifest, a .json name is a document only for the table's key.
  fs::remove(other / ".zev-manifest.json");
  EXPECT_EQ(run_zev({"pack", other.string(), "-o", s.at("x.zev").string()}).status, 0);
  EXPECT_EQ(run_zev({"cat", s.at("x.zev").string(), "eor/ui:0x00000001"}).out, "{}");
}

}  // namespace
