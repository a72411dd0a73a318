// SPDX-License-Identifier: MIT
#include <iterator>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "brindlecot_content/repository.hpp"
#include "brindlecot_dat/byte_cursor.hpp"
#include "brindlecot_dat/file_type/chat_pose_table.hpp"
#include "chat_pose_table_builder.hpp"

namespace {

using namespace brindlecot_fixtures;
using brindlecot_content::repository::ContentRepository;
using brindlecot_content::soul_emote::SoulEmoteCatalog;
using brindlecot_dat::file_type::chat_pose_table::ChatPoseTable;
using brindlecot_dat::utils::ByteBuffer;
using brindlecot_dat::utils::ByteCursor;

// Both lists work with the standard's iterator algorithms.
static_assert(std::forward_iterator<brindlecot_content::soul_emote::SoulEmoteTokens::iterator>);
static_assert(std::forward_iterator<brindlecot_content::soul_emote::SoulEmotePoses::iterator>);
static_assert(std::forward_iterator<brindlecot_content::repository::NamespaceLabels::iterator>);

// Must equal the id read_soul_emote_catalog asks for under eor/portal: the missing asset message
// in FailureChains spells out the same key.
constexpr std::uint32_t kChatPoseId = 0x0E000007;
// First message of each failed catalog read below; the messages after it tell the failures apart.
const std::string kOuter = "failed to load chat pose table for soul emote catalog";

// Keeps the temporary directory alive for as long as the catalog read from it, and lets a test
// quote the directory's path in an expected message. The catalog starts out as the error "not
// read", so when mounting fails a test sees a failed result and not an empty catalog.
struct Loaded {
  TempDir dir;
  brindlecot_content::Result<SoulEmoteCatalog> catalog =
      tl::make_unexpected(brindlecot_content::Error::msg("not read"));
};

// Mounts the given archives from one directory and reads the catalog.
std::unique_ptr<Loaded> load(const std::vector<ArchiveImage>& archives) {
  // Built in place and handed back by pointer, so neither the directory nor the catalog has to be
  // moved or copied on the way to the test.
  auto loaded = std::make_unique<Loaded>();
  for (std::size_t i = 0; i < archives.size(); ++i) {
    // Names follow the position in the list: a0.zev, a1.zev and so on. An empty list writes
    // nothing, and the empty directory is still expected to mount.
    loaded->dir.write("a" + std::to_string(i) + ".zev", archives[i].bytes());
  }
  auto repoOrErr = ContentRepository::from_zev_dir(loaded->dir.path());
  // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and this
  // function has one to return. The condition below then guards the dereference.
  EXPECT_TRUE(repoOrErr);
  if (repoOrErr) loaded->catalog = repoOrErr->read_soul_emote_catalog();
  return loaded;
}

// One archive with a single entry under the key the catalog is read from. The table bytes go in as
// given, so a damaged table still sits in a well-formed archive.
ArchiveImage table_archive(const Bytes& table, bool compress = false, bool fallback = false) {
  return make_archive({{"eor/portal", kChatPoseId, table, compress, fallback}});
}

// Lists the keys in iteration order, and checks on the way that each key equals the token text
// stored under it.
std::vector<std::string> token_order(const SoulEmoteCatalog& catalog) {
  std::vector<std::string> keys;
  for (const auto& [key, token] : catalog.tokens()) {
    EXPECT_EQ(key, token.token);
    keys.emplace_back(key);
  }
  return keys;
}

TEST(SoulEmoteCatalog, BuiltFromTheTableInByteOrder) {
  ChatPoseTableBuilder table;
  table.pose("wave", "Wave").pose("Zed", "Nod").pose("wav", "Wave").pose("", "Empty");
  table.pose("\xC3\xA9t\xC3\xA9", "Wave").pose("hi", "Wave");
  table.emote("Wave", "You wave.", "%s waves.").emote("Nod", "", "").emote("Unused", "x", "y");
  const auto loaded = load({table_archive(table.build(), /*compress=*/true)});
  ASSERT_TRUE(loaded->catalog) << loaded->catalog.error().message();
  const SoulEmoteCatalog& c = *loaded->catalog;
  // Byte order, not alphabetical: the empty key first, then 'Z' (0x5A) before 'h' (0x68), "wav"
  // before the longer "wave", and the accented key last because it begins with 0xC3.
  EXPECT_EQ(token_order(c),
            (std::vector<std::string>{"", "Zed", "hi", "wav", "wave", "\xC3\xA9t\xC3\xA9"}));
  // The three are Wave, Nod and Unused, which have emote records. "Empty" is named by a token but
  // has no record, so it is not counted.
  EXPECT_EQ(c.poses().size(), 3U) << "a pose no token selects still counts";

  const auto wave = c.resolve("wave");
  ASSERT_TRUE(wave);
  EXPECT_EQ(wave->token, "wave");
  EXPECT_EQ(wave->pose, "Wave");
  EXPECT_EQ(wave->my_emote, "You wave.");
  EXPECT_EQ(wave->other_emote, "%s waves.");
  EXPECT_EQ(c.resolve("hi")->other_emote, wave->other_emote);

  const auto nod = c.resolve("Zed");
  ASSERT_TRUE(nod);
  // Nod has an emote record with empty texts, so the optionals hold empty strings. The token ""
  // below selects a pose without a record and gets nullopt; callers can tell the two apart.
  EXPECT_EQ(nod->my_emote, std::optional<std::string_view>(""));
  EXPECT_EQ(nod->other_emote, std::optional<std::string_view>(""));
  EXPECT_EQ(c.resolve("")->pose, "Empty");
  EXPECT_EQ(c.resolve("")->my_emote, std::nullopt);
  // Lookup is exact: a pose name, added spaces, another case and a mere prefix of a token all
  // miss.
  for (const char* miss : {"Wave", "wave ", " wave", "WAVE", "w"})
    EXPECT_FALSE(c.resolve(miss)) << miss;
}

// The tool's path (bytes straight into the catalog, texts borrowed) and
// the library's (decoded table, then from_table) give the same catalog, for
// repeated keys, every text encoding, and keys that decode alike.
TEST(SoulEmoteCatalog, FromBytesAgreesWithFromTable) {
  ChatPoseTableBuilder table;
  // "wave" is added twice and the later pose, Nod, is the one expected. The two "Wave" emotes
  // further down follow the same rule, leaving w and W.
  table.pose("wave", "Wave").pose("bow", "Bow").pose("wave", "Nod");
  table.raw_pose(raw_text("caf\xE9"), raw_text("Wave"));      // windows-1252
  table.raw_pose(utf8_text("caf\xC3\xA9"), raw_text("Bow"));  // the same key, later
  // The key is "z" in UTF-16LE and the value "No" in UTF-16BE. No emote is called "No", so its row
  // ends in two dashes.
  table.raw_pose(Bytes{0xFF, 0xFE, 'z', 0x00}, Bytes{0xFE, 0xFF, 0x00, 'N', 0x00, 'o'});
  table.emote("Wave", "You wave.", "%s waves.").emote("Nod", "a", "b").emote("Wave", "w", "W");
  // The key is "Bow" in UTF-16LE, so it must decode to match the plain "Bow" of the poses. 0x93
  // and 0x94 are curly quotes in windows-1252, three bytes each once in UTF-8.
  table.raw_emote(Bytes{0xFF, 0xFE, 'B', 0x00, 'o', 0x00, 'w', 0x00}, raw_text("\x93hi\x94"),
                  raw_text(""));
  const Bytes bytes = table.build();

  ByteCursor cursor{ByteBuffer(std::span<const std::uint8_t>(bytes))};
  auto decoded = ChatPoseTable::decode(cursor);
  ASSERT_TRUE(decoded);
  const SoulEmoteCatalog expected = SoulEmoteCatalog::from_table(*decoded);
  auto direct =
      SoulEmoteCatalog::from_table_bytes(ByteBuffer(std::span<const std::uint8_t>(bytes)));
  ASSERT_TRUE(direct) << direct.error().debug();

  // Flattens a catalog into comparable rows, tokens first and then poses. A dash stands for a
  // missing text, so it cannot be confused with an empty one: bow's row ends in a bare bar because
  // its other_emote is "".
  const auto listing = [](const SoulEmoteCatalog& c) {
    std::vector<std::string> rows;
    for (const auto& [key, token] : c.tokens()) {
      const auto r = c.resolve(key);
      rows.push_back(std::string(key) + "|" + std::string(token.token) + "|" +
                     std::string(token.pose) + "|" + std::string(r->my_emote.value_or("-")) + "|" +
                     std::string(r->other_emote.value_or("-")));
    }
    for (const auto& [key, pose] : c.poses()) {
      rows.push_back(std::string(key) + "=" + std::string(pose.my_emote) + "/" +
                     std::string(pose.other_emote));
    }
    return rows;
  };
  EXPECT_EQ(listing(*direct), listing(expected));
  // The literal list is needed as well, since two paths that were wrong in the same way would
  // still agree with each other.
  EXPECT_EQ(listing(*direct),
            (std::vector<std::string>{"bow|bow|Bow|\xE2\x80\x9Chi\xE2\x80\x9D|",
                                      "caf\xC3\xA9|caf\xC3\xA9|Bow|\xE2\x80\x9Chi\xE2\x80\x9D|",
                                      "wave|wave|Nod|a|b", "z|z|No|-|-",
                                      "Bow=\xE2\x80\x9Chi\xE2\x80\x9D/", "Nod=a/b", "Wave=w/W"}));

  // A byte-level mismatch is an error of the same text on both paths.
  const Bytes cut(bytes.begin(), bytes.end() - 3);
  ByteCursor cut_cursor{ByteBuffer(std::span<const std::uint8_t>(cut))};
  const auto cut_table = ChatPoseTable::decode(cut_cursor);
  const auto cut_direct =
      SoulEmoteCatalog::from_table_bytes(ByteBuffer(std::span<const std::uint8_t>(cut)));
  ASSERT_FALSE(cut_table);
  ASSERT_FALSE(cut_direct);
  EXPECT_EQ(cut_direct.error().display(), cut_table.error().display());
}

// The catalog owns its texts: it can be moved, and what it hands out stays
// valid in its new place, but neither it nor its maps can be copied, so no
// copy can outlive the texts.
static_assert(!std::is_copy_constructible_v<SoulEmoteCatalog>);
static_assert(!std::is_copy_constructible_v<brindlecot_content::soul_emote::SoulEmoteTokens>);
static_assert(!std::is_copy_constructible_v<brindlecot_content::soul_emote::SoulEmotePoses>);

TEST(SoulEmoteCatalog, MovedCatalogKeepsItsTexts) {
  const Bytes bytes =
      ChatPoseTableBuilder().pose("wave", "Wave").emote("Wave", "You wave.", "%s waves.").build();
  std::optional<SoulEmoteCatalog> moved;
  {
    // Lives in an inner block so that it is destroyed before the lookups at the end. Those then
    // read texts that the new catalog alone keeps alive.
    auto original =
        SoulEmoteCatalog::from_table_bytes(ByteBuffer(std::span<const std::uint8_t>(bytes)));
    ASSERT_TRUE(original);
    // Moves the catalog out of the result, which still holds a value afterwards, so the checks
    // below may go on using original.
    moved.emplace(std::move(*original));
    // What was moved from is empty, not a second view of the same texts.
    EXPECT_EQ(original->tokens().size(), 0U);
    EXPECT_EQ(original->poses().size(), 0U);
    EXPECT_FALSE(original->resolve("wave"));
    EXPECT_FALSE(original->poses().find("Wave"));
  }
  const auto r = moved->resolve("wave");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->other_emote, "%s waves.");
  EXPECT_EQ(moved->tokens().size(), 1U);
  EXPECT_EQ(moved->poses().find("Wave")->my_emote, "You wave.");
}

// The exact expression a caller may write: the catalog is a temporary,
// destroyed at the end of the statement, so a resolution holding views of
// its texts would be read after they are freed (a heap-use-after-free
// under AddressSanitizer). The resolution owns copies instead.
TEST(SoulEmoteCatalog, ResolvedOnATemporaryCatalogOutlivesIt) {
  const Bytes table =
      ChatPoseTableBuilder().pose("wave", "Wave").emote("Wave", "You wave.", "waves.").build();
  const TempDir dir;
  dir.write("a.zev", table_archive(table).bytes());
  const auto repo = ContentRepository::open(dir.path());
  ASSERT_TRUE(repo) << repo.error().message();

  const auto resolution = repo->read_soul_emote_catalog()->resolve("wave");

  ASSERT_TRUE(resolution);
  EXPECT_EQ(resolution->token, "wave");
  EXPECT_EQ(resolution->pose, "Wave");
  EXPECT_EQ(resolution->my_emote, "You wave.");
  EXPECT_EQ(resolution->other_emote, "waves.");
}

TEST(SoulEmoteCatalog, TokenWithoutItsPose) {
  const auto loaded = load({table_archive(ChatPoseTableBuilder().pose("wave", "Wave").build())});
  ASSERT_TRUE(loaded->catalog);
  EXPECT_EQ(loaded->catalog->tokens().size(), 1U);
  // Poses are counted by their emote records, and this table has none. The token still resolves
  // and gives the pose's name, with both texts absent.
  EXPECT_EQ(loaded->catalog->poses().size(), 0U);
  const auto r = loaded->catalog->resolve("wave");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pose, "Wave");
  EXPECT_EQ(r->my_emote, std::nullopt);
  EXPECT_EQ(r->other_emote, std::nullopt);
}

TEST(SoulEmoteCatalog, FallbackOnlyTableAndTrailingBytesAndAnyId) {
  ChatPoseTableBuilder table;
  // The table's own id differs from the id it is filed under, and the catalog is built all the
  // same. The three trailer bytes and the fallback flag must not stop it either.
  table.id = 0x12345678;
  table.trailer = Bytes{9, 9, 9};
  table.pose("old", "Old");
  const auto loaded = load({table_archive(table.build(), false, /*fallback=*/true)});
  ASSERT_TRUE(loaded->catalog) << loaded->catalog.error().message();
  EXPECT_EQ(token_order(*loaded->catalog), std::vector<std::string>{"old"});
}

TEST(ReadSoulEmoteCatalog, FailureChains) {
  // Nothing mounted.
  auto loaded = load({});
  // Mounting the empty directory succeeds; it is the read that fails, with the directory named in
  // the message.
  ASSERT_FALSE(loaded->catalog);
  EXPECT_EQ(loaded->catalog.error().chain(),
            (std::vector<std::string>{
                kOuter,
                "Missing asset eor/portal:0x0E000007 (chat pose table) while reading client "
                "data from " +
                    loaded->dir.path().string() + "."}));

  // The chosen source fails to return the bytes: the DatError and nothing else.
  ArchiveImage out_of_range = table_archive(ChatPoseTableBuilder().build());
  // The entry starts at offset 24, so 1000 bytes would end at 1024 in a file of 140. Mounting does
  // not object: load expects it to succeed, and the error appears when the entry is read.
  out_of_range.entries[0].comp_size = 1000;
  loaded = load({out_of_range});
  ASSERT_FALSE(loaded->catalog);
  EXPECT_EQ(loaded->catalog.error().chain(),
            (std::vector<std::string>{kOuter,
                                      "Corruption detected: Entry range out of bounds for "
                                      "0x0E000007: offset 24 + comp_size 1000 > file_len 140"}));

  // The bytes do not decode: three messages, the last the decode block.
  Bytes cut = ChatPoseTableBuilder().pose("wave", "Wave").build();
  cut.resize(18);  // inside the text of the first value
  // The archive is built around the shortened bytes, so reading the entry works and the failure
  // comes from decoding.
  loaded = load({table_archive(cut)});
  ASSERT_FALSE(loaded->catalog);
  const auto& chain = loaded->catalog.error().chain();
  // Fatal, because the lines below index the chain up to 2.
  ASSERT_EQ(chain.size(), 3U);
  EXPECT_EQ(chain[0], kOuter);
  EXPECT_EQ(chain[1], "failed to parse chat pose table");
  EXPECT_NE(chain[2].find("Error: failed to fill whole buffer"), std::string::npos) << chain[2];
  EXPECT_NE(chain[2].find("While parsing field 'chat_pose_hash' in ChatPoseTable"),
            std::string::npos);
}

TEST(ReadSoulEmoteCatalog, IoFailureKeepsItsCause) {
  // The table's bytes sit after the index, so cutting them off leaves the
  // index readable and makes the data read itself fail.
  const Bytes table = ChatPoseTableBuilder().pose("a", "b").build();
  // Starts with an empty entry, so the table is stored once, in the trailing bytes, and the entry
  // is then pointed at it by hand.
  ArchiveImage image = table_archive({});
  image.trailing = table;
  // The trailing bytes begin 60 past the index position. The same sum is the length the file is
  // cut to below, so the two must change together.
  image.entries[0].offset = image.index_position() + 60;
  // Both sizes are equal because the table is stored uncompressed. They replace the zero length of
  // the empty entry.
  image.entries[0].size = image.entries[0].comp_size = static_cast<std::uint32_t>(table.size());
  const TempDir dir;
  const auto path = dir.write("t.zev", image.bytes());
  auto repoOrErr = ContentRepository::from_zev_path(path);
  ASSERT_TRUE(repoOrErr);
  // Shows that the hand-made entry reads and decodes while the file is whole, so the later failure
  // can be put down to the cut.
  ASSERT_TRUE(repoOrErr->read_soul_emote_catalog());
  // Cut while the repository is already open. The second read has to go back to the file, and it
  // ends in an IO error, not in the out of bounds message of FailureChains.
  std::filesystem::resize_file(path, image.index_position() + 60);
  auto catalogOrErr = repoOrErr->read_soul_emote_catalog();
  ASSERT_FALSE(catalogOrErr);
  // The text appears twice on purpose: once as the archive error with its "IO error: " prefix, and
  // once as the underlying cause on its own.
  EXPECT_EQ(catalogOrErr.error().chain(),
            (std::vector<std::string>{kOuter, "IO error: failed to fill whole buffer",
                                      "failed to fill whole buffer"}));
}

TEST(MissingAssetError, BothForms) {
  using brindlecot_content::repository::missing_asset_error;
  // A short id, to show the padding to eight upper-case hex digits: 0xABC becomes 0x00000ABC.
  const brindlecot_dat::ResourceKey key{"eor/portal", 0xABC};
  EXPECT_EQ(missing_asset_error(key, "thing", std::nullopt).chain(),
            std::vector<std::string>{
                "Missing asset eor/portal:0x00000ABC (thing) in the mounted resource namespaces."});
  // Given a source, the message names it and adds the full stop itself, so the caller passes
  // "here" without one. Either form is a chain of one message.
  EXPECT_EQ(
      missing_asset_error(key, "thing", "here").chain(),
      std::vector<std::string>{
          "Missing asset eor/portal:0x00000ABC (thing) while reading client data from here."});
}

}  // namespace
