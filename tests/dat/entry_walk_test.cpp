// SPDX-License-Identifier: MIT
// The walk over an archive's entries: every record once, in index order,
// with its namespace; the index read in blocks; a failed read reported.
#include <tuple>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "brindlecot_dat/archive.hpp"
#include "memory_file.hpp"

namespace {

using brindlecot_dat::archive::ZevEntryWalk;
using brindlecot_dat::archive::ZevReader;
using namespace brindlecot_fixtures;

struct Walked {
  std::string label;
  std::uint32_t position;
  std::uint32_t file_id;
  bool fallback;
  friend bool operator==(const Walked&, const Walked&) = default;
};

// The reads the walk made, and what it yielded up to its end or first error.
struct WalkResult {
  std::vector<Walked> items;
  std::optional<std::string> error;
  std::vector<FileOpLog::Read> reads;
};

std::unique_ptr<ZevReader> open(Bytes bytes, const std::shared_ptr<FileOpLog>& log) {
  auto readerOrErr = ZevReader::from_source(std::make_unique<MemoryFile>(std::move(bytes), log));
  EXPECT_TRUE(readerOrErr) << readerOrErr.error().message();
  return std::move(*readerOrErr);
}

WalkResult walk(const ZevReader& reader, const std::shared_ptr<FileOpLog>& log) {
  log->reads.clear();
  WalkResult result;
  for (const auto& itemOrErr : reader.entries()) {
    if (!itemOrErr) {
      EXPECT_FALSE(result.error) << "the walk goes on after an error";
      result.error = itemOrErr.error().message();
      continue;
    }
    result.items.push_back({std::string(reader.namespaces().label(itemOrErr->namespace_index)),
                            itemOrErr->position, itemOrErr->entry.file_id,
                            (itemOrErr->entry.flags & 0x04) != 0});
  }
  result.reads = log->reads;
  return result;
}

TEST(ZevEntryWalk, EveryEntryOnceInIndexOrderWithOneRead) {
  const auto log = std::make_shared<FileOpLog>();
  const ArchiveImage image = make_archive(
      {{"b", 2, to_bytes("b2")}, {"a", 9, to_bytes("a9"), true, true}, {"b", 1, to_bytes("b1")}},
      {"a0", "c"});
  const auto reader = open(image.bytes(), log);
  const WalkResult result = walk(*reader, log);
  EXPECT_EQ(result.error, std::nullopt);
  // The empty spans "a0" and "c" yield nothing and are passed over.
  EXPECT_EQ(result.items,
            (std::vector<Walked>{{"a", 0, 9, true}, {"b", 1, 1, false}, {"b", 2, 2, false}}));
  EXPECT_EQ(result.reads,
            (std::vector<FileOpLog::Read>{{image.index_position(), std::size_t{3} * 60}}));
}

TEST(ZevEntryWalk, AnArchiveWithoutEntriesReadsNothing) {
  const auto log = std::make_shared<FileOpLog>();
  const auto reader = open(make_archive({}, {"a"}).bytes(), log);
  const WalkResult result = walk(*reader, log);
  EXPECT_TRUE(result.items.empty());
  EXPECT_EQ(result.error, std::nullopt);
  EXPECT_TRUE(result.reads.empty());
}

// A large index is read a block at a time, never as a whole.
TEST(ZevEntryWalk, ReadsALargeIndexInBlocks) {
  constexpr std::uint32_t kCount = ZevEntryWalk::kBlockRecords + 2;
  std::vector<Entry> entries;
  entries.reserve(kCount);
  for (std::uint32_t i = 0; i < kCount; ++i) entries.push_back({"n", i, {}});
  const ArchiveImage image = make_archive(std::move(entries));
  const auto log = std::make_shared<FileOpLog>();
  const auto reader = open(image.bytes(), log);
  const WalkResult result = walk(*reader, log);
  ASSERT_EQ(result.items.size(), kCount);
  for (std::uint32_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(result.items[i].position, i);
    ASSERT_EQ(result.items[i].file_id, i);
  }
  const std::uint64_t index = image.index_position();
  EXPECT_EQ(result.reads,
            (std::vector<FileOpLog::Read>{
                {index, std::size_t{60} * ZevEntryWalk::kBlockRecords},
                {index + std::uint64_t{60} * ZevEntryWalk::kBlockRecords, std::size_t{2} * 60}}));
}

// A file shortened after opening: the read of the index fails, the walk
// yields that error once and ends.
class ShrinkingFile final : public brindlecot_dat::utils::FileExtPolyfill {
 public:
  explicit ShrinkingFile(Bytes bytes) : bytes_(std::move(bytes)) {}
  brindlecot_dat::IoResult<std::uint64_t> len_compat() const override { return bytes_.size(); }
  brindlecot_dat::IoResult<void> read_exact_at_compat(std::span<std::uint8_t> buffer,
                                                      std::uint64_t offset) const override {
    return read_exact_from(std::span(bytes_).first(shrunk_to.value_or(bytes_.size())), buffer,
                           offset);
  }
  mutable std::optional<std::size_t> shrunk_to;

 private:
  Bytes bytes_;
};

TEST(ZevEntryWalk, AFailedReadIsYieldedOnceAndEndsTheWalk) {
  const ArchiveImage image = make_archive({{"n", 1, to_bytes("x")}, {"n", 2, to_bytes("y")}});
  auto file = std::make_unique<ShrinkingFile>(image.bytes());
  ShrinkingFile& raw = *file;
  auto readerOrErr = ZevReader::from_source(std::move(file));
  ASSERT_TRUE(readerOrErr);
  raw.shrunk_to = static_cast<std::size_t>(image.index_position()) + 60;
  const auto log = std::make_shared<FileOpLog>();
  const WalkResult result = walk(**readerOrErr, log);
  EXPECT_TRUE(result.items.empty());
  EXPECT_EQ(result.error, "IO error: failed to fill whole buffer");
}

// A walked entry is the copy the key's lookup returns, position and all, and
// reads back as the key does, from its record alone.
TEST(ZevEntryWalk, EachRecordIsTheCopyItsKeyFinds) {
  const auto log = std::make_shared<FileOpLog>();
  const auto reader = open(
      make_archive({{"n", 1, to_bytes("plain")}, {"n", 2, to_bytes("packed"), true}}).bytes(), log);
  for (const auto& itemOrErr : reader->entries()) {
    ASSERT_TRUE(itemOrErr);
    const brindlecot_dat::ResourceKey key{"n", itemOrErr->entry.file_id};
    EXPECT_EQ(reader->find_by_key(key), *itemOrErr);
    log->reads.clear();
    auto bytesOrErr = reader->read_found(key, *itemOrErr);
    EXPECT_EQ(log->reads.size(), 1U) << "the entry's data, and no record";
    auto byKeyOrErr = reader->get_file_by_key(key);
    ASSERT_TRUE(bytesOrErr && byKeyOrErr);
    EXPECT_EQ(*bytesOrErr, *byKeyOrErr);
  }
}

}  // namespace

// One record on its own, at its position: what the walk yields there, with
// one 60-byte read; past the index, an error without a read.
TEST(ZevEntryAt, ReadsOneRecordAsTheWalkYieldsIt) {
  const auto log = std::make_shared<FileOpLog>();
  const ArchiveImage image = make_archive(
      {{"b", 2, to_bytes("b2")}, {"a", 9, to_bytes("a9"), true, true}, {"b", 1, to_bytes("b1")}});
  const auto reader = open(image.bytes(), log);
  std::vector<brindlecot_dat::archive::ZevEntry> walked;
  for (const auto& itemOrErr : reader->entries()) {
    ASSERT_TRUE(itemOrErr);
    walked.push_back(itemOrErr->entry);
  }
  for (std::uint32_t position = 0; position < walked.size(); ++position) {
    log->reads.clear();
    const auto entryOrErr = reader->entry_at(position);
    ASSERT_TRUE(entryOrErr) << entryOrErr.error().message();
    const auto& e = *entryOrErr;
    const auto& w = walked[position];
    EXPECT_EQ(std::tie(e.namespace_, e.file_id, e.type_id, e.offset, e.size, e.comp_size, e.flags,
                       e.storage_id, e.reserved),
              std::tie(w.namespace_, w.file_id, w.type_id, w.offset, w.size, w.comp_size, w.flags,
                       w.storage_id, w.reserved));
    EXPECT_EQ(log->reads, (std::vector<FileOpLog::Read>{
                              {image.index_position() + std::uint64_t{60} * position, 60}}));
  }
  log->reads.clear();
  const auto pastOrErr = reader->entry_at(3);
  ASSERT_FALSE(pastOrErr);
  EXPECT_EQ(pastOrErr.error().message(),
            "Other error: entry position 3 is past the index of 3 entries");
  EXPECT_TRUE(log->reads.empty());
}
