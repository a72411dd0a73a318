// SPDX-License-Identifier: MIT
// One table of damage kinds. Each row forges one small stack: core.zev,
// which holds the chat pose table and one other entry, damaged in one way,
// beside extra.zev, which holds one sound. The stack is given to both executables, as a
// directory and as the single archive core.zev: brindlecot-zev check must
// print exactly the row's findings, and brindlecot-tools exactly what the
// catalog makes of the same stack. What holds on every row: check says
// "all OK" only when the catalog loads, and damage that reaches the chat
// pose table fails both. Damage elsewhere fails check alone.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archive_builder.hpp"
#include "brindlecot_dat/byte_buffer.hpp"
#include "brindlecot_dat/byte_cursor.hpp"
#include "brindlecot_dat/file_type/chat_pose_table.hpp"
#include "built_tools.hpp"
#include "chat_pose_table_builder.hpp"

namespace {

using namespace brindlecot_fixtures;
using ToolRun = ProcessRun;

constexpr std::uint32_t kChatPoseId = 0x0E000007;
constexpr auto kMax64 = std::numeric_limits<std::uint64_t>::max();

const Bytes kTable =
    ChatPoseTableBuilder().pose("wave", "Wave").emote("Wave", "You wave.", "waves.").build();
const std::string kListing = "loaded 1 soul emote tokens and 1 poses\nwave => Wave => waves.\n";

// The chat pose table as a careful packer stores it: compressed, its frame
// with a checksum.
Entry table_entry(const Bytes& table = kTable) {
  return {"eor/portal", kChatPoseId, table, true, false, true};
}
// The other entry: its namespace sorts first, so its bytes lie first (at 24)
// and its record at index position 0.
const Entry kCommon{"eor/common", 1, to_bytes("common")};

ArchiveImage core(const Bytes& table) { return make_archive({kCommon, table_entry(table)}); }

// Where a damaged archive's bytes or records lie, taken from the whole
// stack before any damage.
const ArchiveImage kCore = core(kTable);
const std::size_t kCoreLength = kCore.bytes().size();
const std::uint32_t kFrameLength = kCore.entries[1].comp_size;

// What the catalog makes of a stack whose core.zev opens.
struct Catalog {
  enum class Kind {
    kLoads,        // `text` is the listing
    kReadFails,    // `text` is the reader's error for the table's entry
    kMissing,      // no lookup finds the table
    kDecodeFails,  // `frames` are the decode error's, innermost first
  };
  Kind kind;
  std::string text{};
  std::vector<std::string> frames{};
};
Catalog loads(std::string listing = kListing) {
  return {Catalog::Kind::kLoads, std::move(listing)};
}
Catalog read_fails(std::string message) { return {Catalog::Kind::kReadFails, std::move(message)}; }
Catalog missing() { return {Catalog::Kind::kMissing}; }
Catalog decode_fails(std::vector<std::string> frames) {
  return {Catalog::Kind::kDecodeFails, {}, std::move(frames)};
}

// Why core.zev does not open, "{}" standing for its path: the warning of a
// directory's scan, which passes it over, and the error of PATH.
struct Refusal {
  std::string skipped;
  std::string refused;
};
Refusal does_not_open(const std::string& reason) {
  return {"Could not open ZEV archive {}: " + reason, "Could not open ZEV archive {}: " + reason};
}

const std::string kTableKey = "eor/portal:0x0E000007";
// check's finding for a table that does not decode; the decode error's
// block follows it.
const std::string kParseFinding = kTableKey + ": failed to parse chat pose table";
const std::string kTableFrame = "While parsing field 'chat_pose_hash' in ChatPoseTable";
const std::string kEmoteFrame = "While parsing field 'chat_emote_hash' in ChatPoseTable";

using Damage = std::function<void(ArchiveImage&)>;

struct Row {
  const char* kind;
  // Applied to core.zev as made with `table`.
  Damage damage;
  // When core.zev does not open. The scan of a directory skips it, so the
  // catalog is `missing` there; as PATH both tools fail with `refused`.
  std::optional<Refusal> refusal;
  // Otherwise check's findings in core.zev, one "KEY: MESSAGE" line each.
  std::vector<std::string> findings;
  Catalog catalog;
  Bytes table = kTable;
  // Damage that no rule of the archive shows: it stays consistent, but the
  // stack no longer serves the table. Check says "all OK", as it does for a
  // set that never held the table, and warns that no archive holds it; the
  // catalog fails.
  bool unseen = false;
};

// Check's warning when the stack at `path` serves no chat pose table: none
// unless the catalog misses it.
std::string missing_table_warning(const Row& row, const std::string& path) {
  if (row.catalog.kind != Catalog::Kind::kMissing) return "";
  return fmt::format(
      "brindlecot-zev: warning: '{}': no archive holds eor/portal:0x0E000007, the chat pose "
      "table that brindlecot-tools reads\n",
      path);
}

// `text` line by line after `prefix`, as check lays out a decode error's
// block under its finding.
std::string indented(const std::string& text, const std::string& prefix) {
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out += prefix + line + "\n";
  return out;
}

// The decode error's block for `table`, checked to have failed in `frames`.
std::string decode_block(const Bytes& table, const std::vector<std::string>& frames) {
  using brindlecot_dat::file_type::chat_pose_table::ChatPoseTable;
  brindlecot_dat::utils::ByteCursor cursor{
      brindlecot_dat::utils::ByteBuffer{std::span<const std::uint8_t>(table)}};
  const auto tableOrErr = ChatPoseTable::decode(cursor);
  if (tableOrErr) {
    ADD_FAILURE() << "the forged table decodes";
    return {};
  }
  std::vector<std::string> messages;
  for (const auto& frame : tableOrErr.error().frames()) messages.push_back(frame.message);
  EXPECT_EQ(messages, frames);
  EXPECT_EQ(tableOrErr.error().cause_text(), "failed to fill whole buffer");
  return tableOrErr.error().display();
}

// brindlecot-tools' exit report for a catalog that fails to load, naming
// `source` where the table is missing.
std::string catalog_report(const Row& row, const std::string& source) {
  const std::string head =
      "Error: failed to load chat pose table for soul emote catalog\n\n"
      "Caused by:\n";
  switch (row.catalog.kind) {
    case Catalog::Kind::kLoads:
      return "";
    case Catalog::Kind::kReadFails:
      return head + "    " + row.catalog.text + "\n";
    case Catalog::Kind::kMissing:
      return head + "    Missing asset eor/portal:0x0E000007 (chat pose table) while reading " +
             "client data from " + source + ".\n";
    case Catalog::Kind::kDecodeFails: {
      // A numbered cause's later lines are indented by seven, empty ones too.
      std::string block = decode_block(row.table, row.catalog.frames);
      std::string shown = "    1: ";
      for (const char c : block) {
        shown += c;
        if (c == '\n') shown += "       ";
      }
      return head + "    0: failed to parse chat pose table\n" + shown + "\n";
    }
  }
  return "";
}

// check's report: the row's findings in `archive`, mounted first, and the
// summary of a check of `archives` archives and `entries` entries.
std::string check_report(const Row& row, const std::string& archive, std::size_t archives,
                         std::size_t entries) {
  std::string out;
  for (const std::string& finding : row.findings) {
    out += fmt::format("'{}': {}\n", archive, finding);
    if (finding == kParseFinding) {
      out += indented(decode_block(row.table, row.catalog.frames), "    ");
    }
  }
  out +=
      fmt::format("archives: {}, entries checked: {}, failures: {}, archives skipped: 0{}\n",
                  archives, entries, row.findings.size(), row.findings.empty() ? " (all OK)" : "");
  return out;
}

// check --json says what the text says: each finding's line rebuilt from
// its fields, and "ok" as the status.
void expect_json_agrees(const ToolRun& json, const ToolRun& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(json.out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_FALSE(lines.empty());
  std::string rebuilt;
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    const nlohmann::json& f = lines[k];
    rebuilt += "'" + f["archive"].get<std::string>() + "': ";
    if (f.contains("key")) rebuilt += f["key"].get<std::string>() + ": ";
    if (f["skipped"].get<bool>()) rebuilt += "skipped: ";
    rebuilt += f["message"].get<std::string>() + "\n";
    if (f.contains("detail")) rebuilt += indented(f["detail"].get<std::string>(), "    ");
  }
  EXPECT_EQ(rebuilt, text.out.substr(0, text.out.rfind('\n', text.out.size() - 2) + 1));
  EXPECT_EQ(lines.back()["ok"].get<bool>(), text.status == 0);
  EXPECT_EQ(json.status, text.status);
}

TEST(BothToolsDamage, CheckIsAllOkOnlyWhenTheCatalogLoads) {
  ChatPoseTableBuilder oddly;
  oddly.id = 0x12345678;
  oddly.raw_pose(raw_text("wave"), raw_text("Wave"))
      .raw_emote(raw_text("Wave"), raw_text("You wave."), raw_text("waves\x85"));
  oddly.trailer = to_bytes("after the table");
  ChatPoseTableBuilder overcounted =
      ChatPoseTableBuilder().pose("wave", "Wave").emote("Wave", "You wave.", "waves.");
  overcounted.pose_count = 65535;
  Bytes cut = kTable;
  cut.resize(cut.size() - 3);
  // my_emote's length prefix: after the id and count, the token and its
  // pose, the second count and the pose name.
  Bytes overlong = kTable;
  const std::size_t my_emote_at = 8 + 2 * padded_string_size(4) + 4 + padded_string_size(4);
  overlong[my_emote_at] = 0xFF;
  overlong[my_emote_at + 1] = 0xFF;

  // A table of more than 64 KiB, cut short.
  ChatPoseTableBuilder many;
  for (int k = 0; k < 3000; ++k) {
    many.pose(fmt::format("token{:04}", k), fmt::format("Pose{:04}", k));
  }
  Bytes big_cut = many.build();
  big_cut.resize(big_cut.size() - 3);
  const std::string size_message = fmt::format(
      "Corruption detected: Decompressed size mismatch for 0x0E000007: expected {}, got {}",
      kTable.size() + 1, kTable.size());
  const std::string range_message = fmt::format(
      "Corruption detected: Entry range out of bounds for 0x0E000007: offset 30 + comp_size 1000 "
      "> file_len {}",
      kCoreLength);

  const Row rows[] = {
      // Nothing to find.
      {"no damage", nullptr, std::nullopt, {}, loads()},
      {"a table with another id, windows-1252 text and bytes after it: no damage",
       nullptr,
       std::nullopt,
       {},
       loads("loaded 1 soul emote tokens and 1 poses\nwave => Wave => waves\xe2\x80\xa6\n"),
       oddly.build()},

      // The archive does not open.
      {"bad magic",
       [](ArchiveImage& i) { i.header.magic[0] = 'X'; },
       does_not_open("Invalid magic for format: ZEV"),
       {},
       missing()},
      {"unsupported version",
       [](ArchiveImage& i) { i.header.version = 3; },
       does_not_open("Unsupported version: 3"),
       {},
       missing()},
      {"a file cut inside its header",
       [](ArchiveImage& i) { i.truncate_to = 23; },
       does_not_open("IO error: failed to fill whole buffer"),
       {},
       missing()},
      {"a file cut inside its index",
       [](ArchiveImage& i) { i.truncate_to = kCoreLength - 1; },
       does_not_open(
           fmt::format("Corruption detected: ZEV index extends beyond file size ({} > {})",
                       kCoreLength, kCoreLength - 1)),
       {},
       missing()},
      {"an index size that overflows",
       [](ArchiveImage& i) { i.header.entry_count = 71582789; },
       does_not_open("Corruption detected: ZEV index size overflow"),
       {},
       missing()},
      {"an index end that overflows",
       [](ArchiveImage& i) { i.header.index_offset = kMax64 - 100; },
       does_not_open("Corruption detected: ZEV index range overflow"),
       {},
       missing()},
      {"metadata larger than its end offset",
       [](ArchiveImage& i) {
         i.header.metadata_size = static_cast<std::uint32_t>(i.header.index_offset + 1);
       },
       does_not_open("Corruption detected: ZEV metadata offset underflow"),
       {},
       missing()},
      {"metadata offset inside the header",
       [](ArchiveImage& i) {
         i.header.metadata_size = static_cast<std::uint32_t>(i.header.index_offset - 20);
       },
       does_not_open("Corruption detected: ZEV metadata offset 20 is within header area"),
       {},
       missing()},
      {"entries but no metadata",
       [](ArchiveImage& i) {
         i.with_metadata = false;
         i.sync();
       },
       does_not_open("Corruption detected: ZEV v2 archives with entries must include namespace "
                     "metadata"),
       {},
       missing()},
      {"metadata too short for its count",
       [](ArchiveImage& i) { i.header.metadata_size = 3; },
       does_not_open("Binary read error: failed to fill whole buffer"),
       {},
       missing()},
      {"metadata size mismatch",
       [](ArchiveImage& i) {
         i.metadata_tail = Bytes(4);
         i.sync();
       },
       does_not_open("Corruption detected: ZEV metadata size mismatch: header says 88, metadata "
                     "contents require 84"),
       {},
       missing()},
      {"namespace metadata not sorted: one label twice",
       [](ArchiveImage& i) { i.namespaces[1].field = i.namespaces[0].field; },
       does_not_open("Corruption detected: ZEV namespace metadata is not strictly sorted"),
       {},
       missing()},
      {"namespace metadata not sorted: labels descending",
       [](ArchiveImage& i) { std::swap(i.namespaces[0].field, i.namespaces[1].field); },
       does_not_open("Corruption detected: ZEV namespace metadata is not strictly sorted"),
       {},
       missing()},
      {"namespace metadata not contiguous",
       [](ArchiveImage& i) { i.namespaces[1].start_index = 2; },
       does_not_open("Corruption detected: ZEV namespace metadata is not contiguous: expected "
                     "start 1, found 2"),
       {},
       missing()},
      {"a span beyond the entry count",
       [](ArchiveImage& i) { i.namespaces[1].entry_count = 2; },
       does_not_open("Corruption detected: ZEV namespace span exceeds total entry count (3 > 2)"),
       {},
       missing()},
      {"a span whose end overflows",
       [](ArchiveImage& i) { i.namespaces[1].entry_count = 0xFFFFFFFF; },
       does_not_open("Corruption detected: ZEV namespace span overflow"),
       {},
       missing()},
      {"spans covering fewer entries than the header says",
       [](ArchiveImage& i) { i.namespaces[1].entry_count = 0; },
       does_not_open("Corruption detected: ZEV namespace metadata covered 1 entries but header "
                     "declares 2"),
       {},
       missing()},
      {"an empty label",
       [](ArchiveImage& i) { i.namespaces[0].field = LabelField{}; },
       does_not_open("Invalid namespace: namespace label cannot be empty"),
       {},
       missing()},
      {"a label that is not UTF-8",
       [](ArchiveImage& i) { i.namespaces[0].field[0] = 0xFF; },
       does_not_open("Invalid namespace: namespace bytes are not valid UTF-8: invalid utf-8 "
                     "sequence of 1 bytes from index 0"),
       {},
       missing()},
      {"a label with bytes in its padding",
       [](ArchiveImage& i) { i.namespaces[0].field[31] = 'x'; },
       does_not_open("Invalid namespace: namespace bytes must be zero-padded without embedded "
                     "trailing data"),
       {},
       missing()},
      {"no namespaces",
       [](ArchiveImage& i) {
         i.entries.clear();
         i.namespaces.clear();
         i.sync();
       },
       Refusal{"Skipping ZEV archive {} because it exposes no namespaces",
               "ZEV archive {} exposes no namespaces."},
       {},
       missing()},

      // The table's entry does not read.
      {"the table's bytes beyond the file",
       [](ArchiveImage& i) { i.entries[1].comp_size = 1000; },
       std::nullopt,
       {kTableKey + ": " + range_message},
       read_fails(range_message)},
      {"the table's offset overflows",
       [](ArchiveImage& i) { i.entries[1].offset = kMax64; },
       std::nullopt,
       {fmt::format("{}: Corruption detected: Entry offset overflow for 0x0E000007: offset {} + "
                    "comp_size {}",
                    kTableKey, kMax64, kFrameLength)},
       read_fails(fmt::format("Corruption detected: Entry offset overflow for 0x0E000007: offset "
                              "{} + comp_size {}",
                              kMax64, kFrameLength))},
      {"the table's stored bytes are not a zstd frame",
       [](ArchiveImage& i) { i.data[i.entries[1].offset - 24] ^= 0xFF; },
       std::nullopt,
       {kTableKey + ": Failed to recover compressed file 0E000007"},
       read_fails("Failed to recover compressed file 0E000007")},
      {"the table's size above what its frame holds",
       [](ArchiveImage& i) { i.entries[1].size += 1; },
       std::nullopt,
       {kTableKey + ": " + size_message},
       read_fails(size_message)},
      {"the table's size below what its frame holds",
       [](ArchiveImage& i) { i.entries[1].size -= 1; },
       std::nullopt,
       {kTableKey + ": Failed to recover compressed file 0E000007"},
       read_fails("Failed to recover compressed file 0E000007")},
      // The text lies in the frame as it is, so the flipped byte leaves the
      // frame well formed: only its checksum can tell.
      {"a flipped byte in the table's frame, which has a checksum",
       [](ArchiveImage& i) {
         const Bytes text = to_bytes("You wave.");
         const auto frame = i.data.begin() + static_cast<std::ptrdiff_t>(i.entries[1].offset - 24);
         const auto at =
             std::search(frame, frame + i.entries[1].comp_size, text.begin(), text.end());
         ASSERT_NE(at, frame + i.entries[1].comp_size)
             << "the frame does not hold the text as it is";
         *at ^= 0x01;
       },
       std::nullopt,
       {kTableKey + ": Failed to recover compressed file 0E000007"},
       read_fails("Failed to recover compressed file 0E000007")},

      // Another entry does not read: the catalog loads.
      {"another entry's bytes beyond the file",
       [](ArchiveImage& i) { i.entries[0].comp_size = 1000; },
       std::nullopt,
       {fmt::format("eor/common:0x00000001: Corruption detected: Entry range out of bounds for "
                    "0x00000001: offset 24 + comp_size 1000 > file_len {}",
                    kCoreLength)},
       loads()},
      {"another entry marked compressed, its bytes not a zstd frame",
       [](ArchiveImage& i) { i.entries[0].flags = 1; },
       std::nullopt,
       {"eor/common:0x00000001: Failed to recover compressed file 00000001"},
       loads()},

      // What a lookup relies on.
      {"the table's span out of file id order: no lookup finds the table",
       [](ArchiveImage& i) {
         i = make_archive(
             {kCommon, table_entry(), {"eor/portal", 1, to_bytes("x")}, {"eor/portal", 2, {}}});
         // 1, 2, 0x0E000007 becomes 0x0E000007, 1, 2.
         std::rotate(i.entries.begin() + 1, i.entries.begin() + 3, i.entries.end());
       },
       std::nullopt,
       {kTableKey + ": a lookup cannot find this key: the file ids of its namespace are out of "
                    "order from index position 2",
        "eor/portal:0x00000001: file id out of order: 0x00000001 follows 0x0E000007 in its "
        "namespace; a lookup relies on that order"},
       missing()},
      {"another span out of file id order",
       [](ArchiveImage& i) {
         i = make_archive({{"eor/common", 1, to_bytes("a")},
                           {"eor/common", 5, to_bytes("b")},
                           {"eor/common", 9, to_bytes("c")},
                           table_entry()});
         // 1, 5, 9 becomes 9, 5, 1: the binary search finds 5 only.
         std::swap(i.entries[0], i.entries[2]);
       },
       std::nullopt,
       {"eor/common:0x00000009: a lookup cannot find this key: the file ids of its namespace are "
        "out of order from index position 1",
        "eor/common:0x00000005: file id out of order: 0x00000005 follows 0x00000009 in its "
        "namespace; a lookup relies on that order",
        "eor/common:0x00000001: a lookup cannot find this key: the file ids of its namespace are "
        "out of order from index position 1"},
       loads()},
      {"another key held three times",
       [](ArchiveImage& i) {
         // Laid out by hand: the writer refuses a key twice.
         i = forge_archive({{"eor/common", 1, to_bytes("a")},
                            {"eor/common", 2, to_bytes("b")},
                            {"eor/common", 2, to_bytes("c")},
                            {"eor/common", 2, to_bytes("d")},
                            {"eor/common", 3, to_bytes("e")},
                            table_entry()});
       },
       std::nullopt,
       {"eor/common:0x00000002: held twice in this archive: a lookup serves the copy at index "
        "position 2, so the copy at 1 can never be served",
        "eor/common:0x00000002: held twice in this archive: a lookup serves the copy at index "
        "position 2, so the copy at 3 can never be served"},
       loads()},
      {"the table held twice: the catalog loads the copy a lookup serves",
       [](ArchiveImage& i) {
         i = forge_archive({kCommon, table_entry(),
                            table_entry(ChatPoseTableBuilder().pose("wave", "Salute").build())});
       },
       std::nullopt,
       {kTableKey + ": held twice in this archive: a lookup serves the copy at index position 1, "
                    "so the copy at 2 can never be served"},
       loads()},

      // check remembers what reading a large stored range gave; the table's
      // record must still be decoded, although another key's record read
      // the same bytes well before it.
      {"another key's record sharing the bytes of a large table cut short",
       [](ArchiveImage& i) {
         const EntryRecord table = i.entries[1];
         i.entries[0].offset = table.offset;
         i.entries[0].comp_size = table.comp_size;
         i.entries[0].size = table.size;
         i.entries[0].flags = table.flags;
       },
       std::nullopt,
       {kParseFinding},
       decode_fails({kEmoteFrame}),
       big_cut},
      {"a flipped bit in the table's file id",
       [](ArchiveImage& i) { i.entries[1].file_id ^= 0x100; },
       std::nullopt,
       {},
       missing(),
       kTable,
       true},
      // "eor/portal" becomes "eor/portam", which still sorts after
      // "eor/common".
      {"a flipped bit in the table's namespace label",
       [](ArchiveImage& i) { i.namespaces[1].field[9] ^= 0x01; },
       std::nullopt,
       {},
       missing(),
       kTable,
       true},

      // The table's own bytes do not decode.
      {"the table cut short",
       nullptr,
       std::nullopt,
       {kParseFinding},
       decode_fails({"While parsing field 'other_emote' in ChatEmoteData", kEmoteFrame}),
       cut},
      {"a forged table: a pose count beyond its entries",
       nullptr,
       std::nullopt,
       {kParseFinding},
       decode_fails({kTableFrame}),
       overcounted.build()},
      {"a forged table: a string longer than the table",
       nullptr,
       std::nullopt,
       {kParseFinding},
       decode_fails({"While parsing field 'my_emote' in ChatEmoteData", kEmoteFrame}),
       overlong},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    const TempDir dir;
    const std::string d = dir.path().string();
    ArchiveImage image = core(row.table);
    if (row.damage) row.damage(image);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string path = dir.write("core.zev", image.bytes()).string();
    dir.write("extra.zev", make_archive({{"eor/sound", 1, to_bytes("chime")}}).bytes());
    const std::size_t entries = image.entries.size();

    // As a directory: core.zev, with more namespaces, is mounted first.
    const ToolRun catalog = run_tool({d});
    const ToolRun check = run_zev({"check", d});
    if (row.refusal) {
      EXPECT_EQ(row.catalog.kind, Catalog::Kind::kMissing);
      EXPECT_EQ(check.out,
                fmt::format("'{}': skipped: {}\n", path,
                            fmt::format(fmt::runtime(row.refusal->skipped), path)) +
                    "archives: 1, entries checked: 1, failures: 0, archives skipped: 1\n");
    } else {
      EXPECT_EQ(check.out, check_report(row, path, 2, entries + 1));
    }
    EXPECT_EQ(check.err, missing_table_warning(row, d));
    EXPECT_EQ(check.status, check.out.ends_with("(all OK)\n") ? 0 : 1);
    EXPECT_EQ(catalog.out, row.catalog.kind == Catalog::Kind::kLoads ? row.catalog.text : "");
    EXPECT_EQ(catalog.err, catalog_report(row, d));
    EXPECT_EQ(catalog.status, row.catalog.kind == Catalog::Kind::kLoads ? 0 : 1);
    expect_json_agrees(run_zev({"check", "--json", d}), check);

    // As the single archive.
    const ToolRun catalog_of_path = run_tool({path});
    const ToolRun check_of_path = run_zev({"check", path});
    if (row.refusal) {
      const std::string refused = fmt::format(fmt::runtime(row.refusal->refused), path);
      EXPECT_EQ(check_of_path.out,
                fmt::format("'{}': {}\narchives: 0, entries checked: 0, failures: 1, archives "
                            "skipped: 0\n",
                            path, refused));
      EXPECT_EQ(catalog_of_path.out, "");
      EXPECT_EQ(
          catalog_of_path.err,
          fmt::format("Error: failed to open ZEV path {}\n\nCaused by:\n    {}\n", path, refused));
      EXPECT_EQ(catalog_of_path.status, 1);
    } else {
      EXPECT_EQ(check_of_path.out, check_report(row, path, 1, entries));
      EXPECT_EQ(catalog_of_path.out, catalog.out);
      EXPECT_EQ(catalog_of_path.err, catalog_report(row, path));
      EXPECT_EQ(catalog_of_path.status, catalog.status);
    }
    // An archive that does not open mounts nothing to warn about.
    EXPECT_EQ(check_of_path.err, row.refusal ? "" : missing_table_warning(row, path));
    EXPECT_EQ(check_of_path.status, check_of_path.out.ends_with("(all OK)\n") ? 0 : 1);

    // What the table asserts, in both forms: "all OK" implies that the
    // catalog loads, and damage that reaches the table fails both.
    for (const auto& [checked, listed] :
         {std::pair{&check, &catalog}, std::pair{&check_of_path, &catalog_of_path}}) {
      if (row.unseen) {
        EXPECT_EQ(checked->status, 0);
        EXPECT_EQ(listed->status, 1);
        continue;
      }
      if (checked->status == 0) {
        EXPECT_EQ(listed->status, 0);
      }
      if (row.catalog.kind != Catalog::Kind::kLoads) {
        EXPECT_EQ(checked->status, 1);
        EXPECT_EQ(listed->status, 1);
      }
    }
  }
}

}  // namespace
