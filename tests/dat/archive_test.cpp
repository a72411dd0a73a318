// SPDX-License-Identifier: MIT
#include "brindlecot_dat/archive.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "brindlecot_dat/lib.hpp"
#include "memory_file.hpp"
#include "platform.hpp"
#include "streamed_read.hpp"

namespace {

using brindlecot_dat::DatError;
using brindlecot_dat::ResourceMetadata;
using brindlecot_dat::archive::ZevReader;
using namespace brindlecot_fixtures;

// The expected messages below spell this id out as text, as 0E000007 or 0x0E000007, and its
// neighbours as 0E000006 and 0E000008, so changing the value means changing those strings too.
constexpr std::uint32_t kChatPoseId = 0x0E000007;
const Bytes kPayload = to_bytes("hello, world");  // 12 bytes

// The 140-byte worked example: one uncompressed 12-byte resource.
ArchiveImage worked_example() { return make_archive({{"eor/portal", kChatPoseId, kPayload}}); }

// Keeps the log beside the reader because the reader takes ownership of the file. The log is
// shared with that file, so a test can still look at the reads, the length queries and the closing
// after an open that failed and left no reader.
struct Opened {
  std::shared_ptr<FileOpLog> log = std::make_shared<FileOpLog>();
  brindlecot_dat::Result<std::unique_ptr<ZevReader>> reader;
};

// Opens an archive held in memory through the same entry point for each test. The bytes are moved
// into the file, while the log pointer is copied, so both the file and the returned struct hold
// it.
Opened open_bytes(Bytes bytes) {
  Opened o;
  o.reader = ZevReader::from_source(std::make_unique<MemoryFile>(std::move(bytes), o.log));
  return o;
}

// Gives the message of an open that is expected to fail. A successful open returns the marker
// "<opened>", which matches no real message, so the caller's comparison fails and shows what
// happened. It also checks on each failure that the file was let go.
std::string open_error(const Bytes& bytes) {
  auto o = open_bytes(bytes);
  if (o.reader) return "<opened>";
  EXPECT_TRUE(o.log->closed) << "the file must be closed when opening fails";
  return o.reader.error().message();
}

// Reduces a lookup to one comparable string: the error message, or "<ok>" when the read succeeds.
// An unexpected success then shows up as a readable mismatch in the calling test.
std::string file_error(const ZevReader& reader, std::string_view ns, std::uint32_t id) {
  auto bytesOrErr = reader.get_file_by_key({ns, id});
  return bytesOrErr ? "<ok>" : bytesOrErr.error().message();
}

// Pins the layout that the other tests' numbers rest on: a 24-byte header, 12 bytes of data up to
// 36, 44 bytes of metadata up to 80, then one 60-byte entry record up to 140. The metadata is a
// 4-byte count and one 40-byte namespace record.
TEST(ZevFormat, WorkedExampleIsByteExact) {
  const Bytes bytes = worked_example().bytes();
  ASSERT_EQ(bytes.size(), 140U);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{'Z', 'E', 'V', 0}));
  EXPECT_EQ(Bytes(bytes.begin() + 24, bytes.begin() + 36), kPayload);
  const auto o = open_bytes(bytes);
  ASSERT_TRUE(o.reader) << o.reader.error().message();
  const ZevReader& r = **o.reader;
  EXPECT_EQ(r.header().index_offset, 80U);
  EXPECT_EQ(r.header().metadata_size, 44U);
  EXPECT_EQ(r.file_len(), 140U);
  ASSERT_EQ(r.namespaces().size(), 1U);
  EXPECT_EQ(r.namespaces()[0].namespace_.as_str(), "eor/portal");
}

TEST(ZevReaderOpen, ReadsHeaderLengthAndMetadataOnly) {
  const auto o = open_bytes(worked_example().bytes());
  ASSERT_TRUE(o.reader);
  // The metadata ends where the index begins, so its start is derived from the header: 80 - 44 =
  // 36. The 60-byte record at 80 is missing from the list, which shows that opening leaves the
  // entry index unread.
  EXPECT_EQ(o.log->reads, (std::vector<FileOpLog::Read>{{0, 24}, {36, 44}}));
  // The length is asked for once and kept; FileShortenedAfterOpening below depends on that same
  // stored value.
  EXPECT_EQ(o.log->len_queries, 1);
  EXPECT_FALSE(o.log->closed);
}

// A metadata block over one page has its count read first: a block that
// cannot match its count is refused without being read (a forged size on a
// sparse file would cost the whole block), and one that does match is then
// read whole. A block of a page or less is read whole at once, as before.
TEST(ZevReaderOpen, MetadataCountIsReadBeforeALargeBlock) {
  // An archive without namespaces whose block is padded with zeros: 4 bytes of count and 8192 of
  // tail make 8196, well over a 4096-byte page, while a count of 0 accounts for only 4 bytes.
  ArchiveImage mismatch = make_archive({});
  mismatch.metadata_tail = Bytes(8192, 0);
  mismatch.sync();
  ArchiveImage small_mismatch = make_archive({});
  // With the count this makes exactly 4 + 4092 = 4096 bytes, the largest block that is still read
  // in one go. One byte more would take the other path, so this case holds the boundary in place.
  small_mismatch.metadata_tail = Bytes(4092, 0);
  small_mismatch.sync();
  std::vector<std::string> labels;
  labels.reserve(205);
  // Starting at 1000 keeps each number at four digits, so the labels ascend as text as well as by
  // number. The 205 records give a block of 4 + 205 * 40 = 8204 bytes, the size in the last case's
  // final read.
  for (int i = 0; i < 205; ++i) labels.push_back("ns" + std::to_string(1000 + i));
  const ArchiveImage large_match = make_archive({}, labels);
  const struct {
    std::string name;
    ArchiveImage image;
    std::string error;  // empty when it opens
    std::vector<FileOpLog::Read> reads;
  } cases[] = {
      {"large block, count 0",
       mismatch,
       "Corruption detected: ZEV metadata size mismatch: header says 8196, metadata contents "
       "require 4",
       {{0, 24}, {24, 4}}},
      {"one page, count 0",
       small_mismatch,
       "Corruption detected: ZEV metadata size mismatch: header says 4096, metadata contents "
       "require 4",
       {{0, 24}, {24, 4096}}},
      {"large block that matches", large_match, "", {{0, 24}, {24, 4}, {24, 8204}}},
  };
  for (const auto& c : cases) {
    const auto o = open_bytes(c.image.bytes());
    EXPECT_EQ(o.reader ? "" : o.reader.error().message(), c.error) << c.name;
    // The reads are compared for the refused archives too. For the large mismatch the list must
    // stop after the 4-byte count; a third read would mean that the block was fetched before it
    // was judged.
    EXPECT_EQ(o.log->reads, c.reads) << c.name;
  }
}

TEST(ZevReaderOpen, ValidArchivesWithoutEntries) {
  ArchiveImage minimal = make_archive({});
  // Leaves out even the namespace count, so the file is the bare 24-byte header. This differs from
  // the next archive, which has a metadata block holding a count of 0; both are valid and have no
  // namespaces.
  minimal.with_metadata = false;
  minimal.sync();
  const Bytes minimal_bytes = minimal.bytes();
  ASSERT_EQ(minimal_bytes.size(), 24U);
  auto o = open_bytes(minimal_bytes);
  ASSERT_TRUE(o.reader) << o.reader.error().message();
  EXPECT_TRUE((*o.reader)->namespaces().empty());
  EXPECT_EQ(o.log->reads.size(), 1U) << "no metadata read when metadata_size is 0";

  o = open_bytes(make_archive({}).bytes());  // metadata_size 4, namespace_count 0
  ASSERT_TRUE(o.reader) << o.reader.error().message();
  EXPECT_TRUE((*o.reader)->namespaces().empty());

  // The labels are passed out of order on purpose. They must come back as "a" then "b", since a
  // reader accepts only strictly ascending labels, and two records without entries still take 4 +
  // 2 * 40 = 84 bytes.
  o = open_bytes(make_archive({}, {"b", "a"}).bytes());
  ASSERT_TRUE(o.reader) << o.reader.error().message();
  ASSERT_EQ((*o.reader)->namespaces().size(), 2U);
  EXPECT_EQ((*o.reader)->header().metadata_size, 84U);
  EXPECT_EQ((*o.reader)->namespaces()[0].namespace_.as_str(), "a");
  EXPECT_EQ((*o.reader)->namespaces()[1].namespace_.as_str(), "b");
}

// The namespace records are decoded where the metadata block was read;
// every span must come out whole, in order, with its own start and count.
TEST(ZevReaderOpen, ManyNamespacesDecodeInPlace) {
  std::vector<Entry> entries;
  std::vector<std::string> labels;
  for (int i = 0; i < 300; ++i) {
    // Labels of every length up to 32 bytes, in ascending order.
    std::string label = "ns" + std::to_string(1000 + i);
    // "ns" and four digits are 6 bytes, and the new length runs from 6 to 6 + 26 = 32, so resizing
    // pads but does not cut the number. At 32 bytes the label fills its field with no zero after
    // it.
    label.resize(6 + static_cast<std::size_t>(i) % 27, 'x');
    labels.push_back(label);
    // Gives the namespaces 1, 2, 3, 1, 2, 3 and so on entries, so that a span decoded with its
    // neighbour's start or count is noticed. With equal counts some mix-ups would pass.
    for (int j = 0; j <= i % 3; ++j) entries.push_back({label, static_cast<std::uint32_t>(j), {}});
  }
  const auto o = open_bytes(make_archive(entries).bytes());
  ASSERT_TRUE(o.reader) << o.reader.error().message();
  const auto& spans = (*o.reader)->namespaces();
  ASSERT_EQ(spans.size(), labels.size());
  // Running total of the entries before the current span. Spans must meet without gaps, so this is
  // the start each one has to report: 0, 1, 3, 6, 7 and so on.
  std::uint32_t start = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    EXPECT_EQ(spans[i].namespace_.as_str(), labels[i]);
    EXPECT_EQ(spans[i].start_index, start);
    EXPECT_EQ(spans[i].entry_count, i % 3 + 1);
    start += spans[i].entry_count;
  }
  // A walk over the spans sees what indexing sees.
  static_assert(std::forward_iterator<brindlecot_dat::archive::NamespaceSpans::iterator>);
  // Counts the steps of the iteration and serves as the index of the expected label. The
  // comparison with the span count after the loop catches a walk that ends early.
  std::size_t walked = 0;
  for (const auto& span : spans) {
    EXPECT_EQ(span.namespace_.as_str(), labels[walked]);
    ++walked;
  }
  EXPECT_EQ(walked, spans.size());
  // Each label is found among the 300; each one cut short, which sorts
  // between two of them, is not.
  for (const auto& label : labels) {
    EXPECT_TRUE((*o.reader)->has_namespace(label)) << label;
    EXPECT_FALSE((*o.reader)->has_namespace(label.substr(0, label.size() - 1))) << label;
  }
  // The header, the block's count, then the block in one piece.
  const std::uint32_t metadata_size = (*o.reader)->header().metadata_size;
  // The block is 4 + 300 * 40 = 12004 bytes, more than a page, hence the separate read of the
  // count. The 600 successful and failed label lookups above add no reads, as they work on the
  // decoded block.
  ASSERT_EQ(o.log->reads.size(), 3U);
  EXPECT_EQ(o.log->reads[2].size, metadata_size) << "the block is still read in one piece";
}

// Two namespaces, so that their order and the way their spans meet can be
// broken too.
ArchiveImage two_namespaces() { return make_archive({{"a", 1, {}}, {"a", 2, {}}, {"b", 3, {}}}); }

// One broken archive. The base is a function, so each case starts from a fresh image and changes
// do not add up. A change that does not call sync leaves the header as it was, and that
// disagreement is often the point of the case.
struct OpenCase {
  const char* name;
  ArchiveImage (*base)();
  std::function<void(ArchiveImage&)> change;
  std::string message;
};

// One field of a valid archive changed at a time, with the exact message.
TEST(ZevReaderOpen, EveryOpeningMessage) {
  // Where an image breaks several rules, the expected message also fixes which check comes first.
  // The size limits come from 60-byte records in 32 bits: 71582789 * 60 = 4294967340 does not fit,
  // while 71582788 * 60 = 4294967280 does, and with the offset 80 it ends at 4294967360, past the
  // 140-byte file.
  const std::vector<OpenCase> cases = {
      {"short header", worked_example, [](ArchiveImage& a) { a.truncate_to = 23; },
       "IO error: failed to fill whole buffer"},
      {"bad magic", worked_example,
       [](ArchiveImage& a) {
         a.header.magic = {'Z', 'E', 'W', 0};
       },
       "Invalid magic for format: ZEV"},
      {"bad magic before version", worked_example,
       [](ArchiveImage& a) {
         // Both the magic and the version are wrong here. The message must name the magic, because
         // a version number means nothing in a file of another format.
         a.header.magic = {0, 0, 0, 0};
         a.header.version = 3;
       },
       "Invalid magic for format: ZEV"},
      {"version 1", worked_example, [](ArchiveImage& a) { a.header.version = 1; },
       "Unsupported version: 1"},
      {"version 3", worked_example, [](ArchiveImage& a) { a.header.version = 3; },
       "Unsupported version: 3"},
      {"index size overflow", worked_example,
       [](ArchiveImage& a) { a.header.entry_count = 71582789; },
       "Corruption detected: ZEV index size overflow"},
      {"largest index size passes overflow check", worked_example,
       [](ArchiveImage& a) { a.header.entry_count = 71582788; },
       "Corruption detected: ZEV index extends beyond file size (4294967360 > 140)"},
      {"index range overflow", worked_example,
       [](ArchiveImage& a) {
         // The start itself fits in 64 bits, but adding the 60-byte index goes 2 past the largest
         // value. Without the overflow check the end would wrap round to 1 and pass the comparison
         // with the file length.
         a.header.index_offset = std::numeric_limits<std::uint64_t>::max() - 58;
       },
       "Corruption detected: ZEV index range overflow"},
      {"index beyond file", worked_example, [](ArchiveImage& a) { a.truncate_to = 139; },
       "Corruption detected: ZEV index extends beyond file size (140 > 139)"},
      {"metadata underflow", worked_example, [](ArchiveImage& a) { a.header.index_offset = 40; },
       "Corruption detected: ZEV metadata offset underflow"},
      {"metadata in header", worked_example,
       [](ArchiveImage& a) {
         // The index at 30 still ends at 90, inside the file, so the range check passes. The
         // metadata would then start at 30 - 10 = 20, which is before the header's end at 24.
         a.header.index_offset = 30;
         a.header.metadata_size = 10;
       },
       "Corruption detected: ZEV metadata offset 20 is within header area"},
      {"no metadata, index in header", worked_example,
       [](ArchiveImage& a) {
         // With no metadata the derived start is the index offset itself, 23, and the header check
         // applies to it all the same. The archive also has an entry without metadata, so this
         // case fixes that the position is judged before that rule.
         a.header.index_offset = 23;
         a.header.metadata_size = 0;
       },
       "Corruption detected: ZEV metadata offset 23 is within header area"},
      {"entries without metadata", worked_example,
       [](ArchiveImage& a) { a.header.metadata_size = 0; },
       "Corruption detected: ZEV v2 archives with entries must include namespace metadata"},
      {"metadata of 3 bytes", worked_example, [](ArchiveImage& a) { a.header.metadata_size = 3; },
       "Binary read error: failed to fill whole buffer"},
      {"metadata larger than its records", worked_example,
       [](ArchiveImage& a) {
         // The four extra bytes are counted by sync, so the header's size and offsets agree with
         // the file. What is left to object to is the count: one record accounts for 44 bytes, not
         // 48.
         a.metadata_tail = Bytes(4, 0);
         a.sync();
       },
       "Corruption detected: ZEV metadata size mismatch: header says 48, metadata contents "
       "require 44"},
      {"invalid first label", worked_example,
       [](ArchiveImage& a) { a.namespaces[0].field = label_field("\xFF"); },
       "Invalid namespace: namespace bytes are not valid UTF-8: invalid utf-8 sequence of 1 "
       "bytes from index 0"},
      {"empty label field", worked_example,
       [](ArchiveImage& a) { a.namespaces[0].field = LabelField{}; },
       "Invalid namespace: namespace label cannot be empty"},
      {"label with trailing data", worked_example,
       [](ArchiveImage& a) { a.namespaces[0].field = label_field(std::string("ab\0c", 4)); },
       "Invalid namespace: namespace bytes must be zero-padded without embedded trailing data"},
      {"first start not 0", worked_example,
       [](ArchiveImage& a) { a.namespaces[0].start_index = 1; },
       "Corruption detected: ZEV namespace metadata is not contiguous: expected start 0, found 1"},
      {"same label twice", two_namespaces,
       [](ArchiveImage& a) { a.namespaces[1].field = a.namespaces[0].field; },
       "Corruption detected: ZEV namespace metadata is not strictly sorted"},
      {"descending labels", two_namespaces,
       [](ArchiveImage& a) { std::swap(a.namespaces[0].field, a.namespaces[1].field); },
       "Corruption detected: ZEV namespace metadata is not strictly sorted"},
      {"invalid label before order check", two_namespaces,
       [](ArchiveImage& a) {
         // The two labels are also in descending order, 0xC0 before 0x01. The expected message is
         // about the bad UTF-8, so a label is validated before it is compared with its neighbour.
         a.namespaces[0].field = label_field("\xC0");
         a.namespaces[1].field = label_field("\x01");
       },
       "Invalid namespace: namespace bytes are not valid UTF-8: invalid utf-8 sequence of 1 "
       "bytes from index 0"},
      {"span beyond entry count", two_namespaces,
       [](ArchiveImage& a) { a.namespaces[0].entry_count = 4; },
       "Corruption detected: ZEV namespace span exceeds total entry count (4 > 3)"},
      {"span overflow", two_namespaces,
       [](ArchiveImage& a) { a.namespaces[1].entry_count = 4294967295U; },
       "Corruption detected: ZEV namespace span overflow"},
      {"spans cover too little", two_namespaces,
       [](ArchiveImage& a) { a.namespaces[1].entry_count = 0; },
       "Corruption detected: ZEV namespace metadata covered 2 entries but header declares 3"},
      {"gap between spans", two_namespaces,
       [](ArchiveImage& a) { a.namespaces[1].start_index = 3; },
       "Corruption detected: ZEV namespace metadata is not contiguous: expected start 2, found 3"},
  };
  for (const OpenCase& c : cases) {
    // Works on its own copy: the image is built, changed, and only then turned into bytes, so that
    // a truncation set by the change takes effect.
    ArchiveImage image = c.base();
    c.change(image);
    EXPECT_EQ(open_error(image.bytes()), c.message) << c.name;
  }

  // A count whose block size does not fit 32 bits is computed without wrapping.
  ArchiveImage huge_count = make_archive({});
  huge_count.metadata_tail = Bytes(24, 0);
  huge_count.sync();
  // Set after sync, so the header keeps its 28 bytes. The true requirement is 107374183 * 40 + 4 =
  // 4294967324, which cut to 32 bits is exactly 28; arithmetic that wrapped would find the sizes
  // equal and go on to read records that are not there.
  huge_count.namespace_count = 107374183;
  EXPECT_EQ(open_error(huge_count.bytes()),
            "Corruption detected: ZEV metadata size mismatch: header says 28, metadata contents "
            "require 4294967324");

  // Twenty-four zero bytes are a complete header, so the read succeeds and the magic is what
  // fails. One byte fewer would give the short-read message instead.
  EXPECT_EQ(open_error(Bytes(24, 0)), "Invalid magic for format: ZEV");
}

// An open by path wraps the file system's error: the full message carries the path and then the
// cause, while cause_message gives the cause alone. Callers can tell this kind of error apart by
// its type without parsing the text.
TEST(ZevReaderOpen, PathErrorNamesThePathAndKeepsTheCause) {
  const TempDir dir;
  const auto missing = dir.path() / "missing.zev";
  auto readerOrErr = ZevReader::open(missing);
  ASSERT_FALSE(readerOrErr);
  const DatError& err = readerOrErr.error();
  ASSERT_NE(err.get_if<DatError::PathError>(), nullptr);
  EXPECT_EQ(err.message(), "Failed to open file at " + missing.string() + ": " +
                               brindlecot_fixtures::missing_file_error());
  EXPECT_EQ(err.cause_message(), brindlecot_fixtures::missing_file_error());

  // The permission case depends on file modes having an effect for this process. On POSIX systems
  // root may read a file with no permission bits set, and the open would then succeed.
  if (brindlecot_fixtures::file_modes_bind()) {
    const auto locked = dir.write("locked.zev", worked_example().bytes());
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    readerOrErr = ZevReader::open(locked);
    ASSERT_FALSE(readerOrErr);
    EXPECT_EQ(readerOrErr.error().message(),
              "Failed to open file at " + locked.string() + ": Permission denied (os error 13)");
  }
}

// Opens the worked example anew for each test and keeps the log at hand, for tests on what a
// lookup returns and on what it reads.
class WorkedExample : public ::testing::Test {
 protected:
  void SetUp() override {
    opened_ = open_bytes(worked_example().bytes());
    ASSERT_TRUE(opened_.reader) << opened_.reader.error().message();
    // Drops the reads made by opening. The tests below compare the log with the exact reads of
    // their own calls, or expect it to be empty.
    opened_.log->reads.clear();
  }
  // Unwraps the result and then the pointer. This relies on the fatal assertion in SetUp: when
  // that fails, GoogleTest does not run the test body, so the result holds a reader here.
  const ZevReader& reader() const { return **opened_.reader; }
  Opened opened_;
};

TEST_F(WorkedExample, LooksUpAndReadsTheResource) {
  auto bytesOrErr = reader().get_file_by_key({"eor/portal", kChatPoseId});
  ASSERT_TRUE(bytesOrErr) << bytesOrErr.error().message();
  EXPECT_EQ(bytesOrErr->to_vector(), kPayload);
  EXPECT_EQ(reader().get_metadata_by_key({"eor/portal", kChatPoseId}),
            (ResourceMetadata{kChatPoseId, 12, false}));
  EXPECT_TRUE(reader().exists_by_key({"eor/portal", kChatPoseId}));
  EXPECT_TRUE(reader().has_namespace("eor/portal"));
  // A label is matched whole, so the part before the slash is not a namespace of its own. The
  // empty label, which a read reports as invalid, simply gives false in this query.
  EXPECT_FALSE(reader().has_namespace("eor"));
  EXPECT_FALSE(reader().has_namespace(""));
}

TEST_F(WorkedExample, MissesGiveNotFoundOrInvalidNamespace) {
  // The ids just above and just below the only entry fall off either end of the search, so both
  // directions of an unsuccessful lookup are covered.
  EXPECT_EQ(file_error(reader(), "eor/portal", kChatPoseId + 1),
            "File ID 0E000008 not found in provider");
  EXPECT_EQ(file_error(reader(), "eor/portal", kChatPoseId - 1),
            "File ID 0E000006 not found in provider");
  // Labels are compared byte by byte, with case. A well-formed label that is absent gives the same
  // not-found error as a missing id, whereas the empty label below is reported as invalid.
  EXPECT_EQ(file_error(reader(), "eor/Portal", kChatPoseId),
            "File ID 0E000007 not found in provider");
  EXPECT_EQ(file_error(reader(), "", kChatPoseId),
            "Invalid namespace: namespace label cannot be empty");
  // These two queries have no way to return an error, so an invalid label counts as absent. The
  // 33-byte label is one byte longer than the 32-byte label field.
  EXPECT_EQ(reader().get_metadata_by_key({"", kChatPoseId}), std::nullopt);
  EXPECT_FALSE(reader().exists_by_key({std::string(33, 'a'), kChatPoseId}));
}

TEST_F(WorkedExample, HasNamespaceNeverTouchesTheFile) {
  EXPECT_TRUE(reader().has_namespace("eor/portal"));
  EXPECT_FALSE(reader().has_namespace("nope"));
  EXPECT_TRUE(opened_.log->reads.empty());
}

TEST_F(WorkedExample, MetadataNeverReadsEntryData) {
  ASSERT_TRUE(reader().get_metadata_by_key({"eor/portal", kChatPoseId}));
  // Finding the single entry takes one probe of its 60-byte record at the index offset 80. The
  // data at 24 stays unread, as the size and the flag are both in the record.
  EXPECT_EQ(opened_.log->reads, (std::vector<FileOpLog::Read>{{80, 60}}));
}

TEST(ZevReaderRetrieval, CompressedTwinYieldsTheSameBytes) {
  ArchiveImage image = forge_archive({{"eor/portal", kChatPoseId, kPayload, /*compress=*/true}});
  const Bytes frame = zstd_compress(kPayload);
  // Bit 0x01 marks the stored bytes as a zstd frame. In this case comp_size is the length of that
  // frame, while size stays the length of the content, 12.
  EXPECT_EQ(image.entries[0].flags, 1);
  EXPECT_EQ(image.entries[0].comp_size, frame.size());
  // Only the data changes length compared with the worked example, so the index moves by the
  // difference: 80 less the 12 plain bytes, plus the frame.
  EXPECT_EQ(image.header.index_offset, 80 - 12 + frame.size());
  const auto o = open_bytes(image.bytes());
  ASSERT_TRUE(o.reader) << o.reader.error().message();
  auto bytesOrErr = (*o.reader)->get_file_by_key({"eor/portal", kChatPoseId});
  ASSERT_TRUE(bytesOrErr) << bytesOrErr.error().message();
  EXPECT_EQ(bytesOrErr->to_vector(), kPayload);
}

// One change to the worked example's entry with what a read must then give. Content and error
// message share one string field, because retrieve returns either of them as text.
struct RetrievalCase {
  const char* name;
  std::function<void(ArchiveImage&)> change;
  std::string result;  // the bytes as text, or the error message
};

// Copies the bytes out into a string. The span points into the caller's read memory, which the
// next read through that memory may overwrite, so the result has to be turned into text before
// then.
std::string as_text(const brindlecot_dat::Result<std::span<const std::uint8_t>>& bytesOrErr) {
  if (!bytesOrErr) return bytesOrErr.error().message();
  return {bytesOrErr->begin(), bytesOrErr->end()};
}

// The entry's bytes or error, by a lookup's read; a read of the same record
// into `shared`, memory that the caller passes to every call (so it meets
// buffers that earlier, larger or failed reads left), and its streamed read,
// must give the same.
std::string retrieve(const ArchiveImage& image, brindlecot_dat::archive::EntryReadMemory& shared) {
  const auto o = open_bytes(image.bytes());
  // The prefix keeps a failed open apart from a failed read, so a case that breaks the archive by
  // mistake cannot match an expected read error.
  if (!o.reader) return "open failed: " + o.reader.error().message();
  auto bytesOrErr = (*o.reader)->get_file_by_key({"eor/portal", kChatPoseId});
  std::string got = bytesOrErr ? std::string(bytesOrErr->begin(), bytesOrErr->end())
                               : bytesOrErr.error().message();
  // Fetches the record itself, since the reads into caller memory start from an entry and not from
  // a key. If the lookup fails, only the first result is returned.
  const auto found = (*o.reader)->find_entry_in_namespace("eor/portal", kChatPoseId);
  if (found) {
    EXPECT_EQ(as_text((*o.reader)->read_entry_data(found->entry, shared)), got);
    // Streamed, in pieces through the same memory: the same again.
    EXPECT_EQ(expect_streamed_as_one_shot(**o.reader, found->entry, shared), got);
  }
  return got;
}

TEST(ZevReaderRetrieval, EntryChecksAndFlags) {
  // One memory serves the whole test, so the order of the cases matters: each finds the buffers as
  // the case before it left them, whether by a long read, a failed one or an empty one.
  brindlecot_dat::archive::EntryReadMemory memory;
  const std::vector<RetrievalCase> plain = {
      {"ignored fields",
       [](ArchiveImage& a) {
         // None of these fields may influence the result, and neither may flag bit 0x02: the data
         // is still read as 12 uncompressed bytes.
         a.entries[0].reserved = 0xBEEF;
         a.entries[0].storage_id = 9;
         a.entries[0].type_id = 77;
         a.entries[0].flags = 0x02;
       },
       "hello, world"},
      {"range up to the file end", [](ArchiveImage& a) { a.entries[0].comp_size = 116; },
       ""},  // checked below by length
      {"range past the file end", [](ArchiveImage& a) { a.entries[0].comp_size = 117; },
       "Corruption detected: Entry range out of bounds for 0x0E000007: offset 24 + comp_size 117 "
       "> file_len 140"},
      {"offset overflow",
       [](ArchiveImage& a) {
         // The offset is the largest 64-bit value, so a single stored byte is enough to overflow
         // the sum. A wrapped sum of 0 would look as if it were within the file, hence the
         // separate check before the length comparison.
         a.entries[0].offset = std::numeric_limits<std::uint64_t>::max();
         a.entries[0].comp_size = 1;
       },
       "Corruption detected: Entry offset overflow for 0x0E000007: offset 18446744073709551615 + "
       "comp_size 1"},
      {"uncompressed ignores size", [](ArchiveImage& a) { a.entries[0].size = 100; },
       "hello, world"},
      {"not compressed data", [](ArchiveImage& a) { a.entries[0].flags = 0x01; },
       "Failed to recover compressed file 0E000007"},
      // zstd reads no bytes as no frames: an empty, successful output.
      {"empty compressed data",
       [](ArchiveImage& a) {
         a.entries[0].flags = 0x01;
         a.entries[0].comp_size = 0;
       },
       "Corruption detected: Decompressed size mismatch for 0x0E000007: expected 12, got 0"},
  };
  for (const RetrievalCase& c : plain) {
    ArchiveImage image = worked_example();
    c.change(image);
    const std::string got = retrieve(image, memory);
    // This case is recognised by name and checked by length: 24 + 116 = 140 is exactly the file's
    // end, so the range is allowed and the bytes run on through the metadata and the index record.
    // Only the first 12 are readable text.
    if (std::string_view(c.name) == "range up to the file end") {
      EXPECT_EQ(got.size(), 116U);
      EXPECT_EQ(got.substr(0, 12), "hello, world");
    } else {
      EXPECT_EQ(got, c.result) << c.name;
    }
  }

  // Compresses the content and then overwrites the declared size, so the two can disagree. The
  // frame itself stays valid, which leaves the size check as the only thing under test.
  const auto compressed = [&memory](const std::string& content, std::uint32_t size) {
    ArchiveImage image = make_archive({{"eor/portal", kChatPoseId, to_bytes(content), true}});
    image.entries[0].size = size;
    return retrieve(image, memory);
  };
  EXPECT_EQ(compressed("hello, worl", 12),
            "Corruption detected: Decompressed size mismatch for 0x0E000007: expected 12, got 11");
  // Thirteen bytes do not fit the declared 12, and the output is bounded by that size, so
  // decompression itself fails. Too little content, as with the 11 bytes above, decompresses and
  // is then reported as a mismatch with both numbers.
  EXPECT_EQ(compressed("hello, world!", 12), "Failed to recover compressed file 0E000007");
  // A forged size costs only the pages the content fills; the message
  // reports what was there.
  EXPECT_EQ(compressed("hello, world", 0xFFFFFFFFU),
            "Corruption detected: Decompressed size mismatch for 0x0E000007: expected 4294967295, "
            "got 12");
}

// Entries read one after another through one memory land in the same
// buffers while they fit: no allocation per entry.
TEST(ZevReaderRetrieval, ReadMemoryIsUsedAgain) {
  const Bytes big(100000, 'b');
  const Bytes small = to_bytes("small");
  const auto o = open_bytes(make_archive({{"a", 1, big, true},
                                          {"a", 2, small, true},
                                          {"a", 3, big, false},
                                          {"a", 4, small, false}})
                                .bytes());
  ASSERT_TRUE(o.reader) << o.reader.error().message();
  brindlecot_dat::archive::EntryReadMemory memory;
  // Returns a span into the shared memory, not a copy of the bytes. Its contents hold until the
  // next read, so each result below is compared with its source before the next call.
  const auto read = [&](std::uint32_t id) {
    const auto found = (*o.reader)->find_entry_in_namespace("a", id);
    EXPECT_TRUE(found);
    auto bytesOrErr = (*o.reader)->read_entry_data(found->entry, memory);
    EXPECT_TRUE(bytesOrErr) << bytesOrErr.error().message();
    return *bytesOrErr;
  };
  const auto first = read(1);
  ASSERT_TRUE(std::equal(first.begin(), first.end(), big.begin(), big.end()));
  const auto second = read(2);
  ASSERT_TRUE(std::equal(second.begin(), second.end(), small.begin(), small.end()));
  // Only the addresses are compared here. The buffer behind the first span now starts with the
  // small entry's bytes, so the first span's contents must no longer be used.
  EXPECT_EQ(second.data(), first.data());
  // Stored bytes are read into the stored buffer, which the larger stored
  // entry grows once; the smaller one then lands in it.
  const auto third = read(3);
  ASSERT_TRUE(std::equal(third.begin(), third.end(), big.begin(), big.end()));
  const auto fourth = read(4);
  ASSERT_TRUE(std::equal(fourth.begin(), fourth.end(), small.begin(), small.end()));
  EXPECT_EQ(fourth.data(), third.data());
}

// The stored bytes are decompressed in one run, however many frames they
// hold, and the output is bounded by all of them together.
TEST(ZevReaderRetrieval, EveryFrameOfTheStoredBytesIsContent) {
  const Bytes a = to_bytes("first frame,");
  const Bytes b = to_bytes(" second frame");
  // Two complete zstd frames are placed one after the other. The declared size is that of both
  // contents, 12 + 13 = 25 bytes; a decoder that stopped after the first frame would yield 12.
  Bytes stored = zstd_compress(a);
  const Bytes second = zstd_compress(b);
  stored.insert(stored.end(), second.begin(), second.end());
  Bytes content = a;
  content.insert(content.end(), b.begin(), b.end());
  const auto out =
      brindlecot_dat::archive::decompress_zstd(stored, static_cast<std::uint32_t>(content.size()));
  // There are two levels to check: the outer result can hold an error, and the value inside it can
  // be empty when no content was recovered.
  ASSERT_TRUE(out && *out);
  EXPECT_EQ((*out)->to_vector(), content);
}

TEST(ZevReaderRetrieval, FallbackFlagAndForeignLabelsInsideASpan) {
  ArchiveImage image = worked_example();
  // Bit 0x04 sets the fallback flag, the third value in the metadata. It leaves the id and the
  // size as they are.
  image.entries[0].flags = 0x04;
  // The record carries its own label, but membership is decided by the spans in the metadata
  // block. The entry is therefore still found under "eor/portal", and the label written in it
  // leads nowhere.
  image.entries[0].field = label_field("somewhere/else");
  const auto o = open_bytes(image.bytes());
  ASSERT_TRUE(o.reader);
  EXPECT_EQ((*o.reader)->get_metadata_by_key({"eor/portal", kChatPoseId}),
            (ResourceMetadata{kChatPoseId, 12, true}));
  EXPECT_EQ(file_error(**o.reader, "somewhere/else", kChatPoseId),
            "File ID 0E000007 not found in provider");
}

TEST(ZevReaderRetrieval, EntryPastTheEndStillHasMetadata) {
  ArchiveImage image = worked_example();
  // The range is checked when data is read, not when the archive is opened or the record looked
  // up. So the metadata query succeeds and the read fails: 1000 + 12 is beyond 140.
  image.entries[0].offset = 1000;
  const auto o = open_bytes(image.bytes());
  ASSERT_TRUE(o.reader);
  EXPECT_TRUE((*o.reader)->get_metadata_by_key({"eor/portal", kChatPoseId}));
  EXPECT_EQ(file_error(**o.reader, "eor/portal", kChatPoseId),
            "Corruption detected: Entry range out of bounds for 0x0E000007: offset 1000 + "
            "comp_size 12 > file_len 140");
}

TEST(ZevReaderRetrieval, FileShortenedAfterOpening) {
  const TempDir dir;
  const auto path = dir.write("a.zev", worked_example().bytes());
  auto readerOrErr = ZevReader::open(path);
  ASSERT_TRUE(readerOrErr) << readerOrErr.error().message();
  // Cutting to 100 bytes leaves the payload at 24 to 36 and the metadata up to 80 whole, but only
  // 20 of the record's 60 bytes. The lookup fails before any data is requested.
  std::filesystem::resize_file(path, 100);
  // The range check still uses the length taken at opening; the read fails.
  EXPECT_EQ(file_error(**readerOrErr, "eor/portal", kChatPoseId),
            "IO error: failed to fill whole buffer");
  std::filesystem::resize_file(path, 30);
  // The namespace is still known from opening, but its record can no longer be read. Without an
  // error to return, the query reports the failure as absent, while the read below shows the
  // cause.
  EXPECT_EQ((*readerOrErr)->get_metadata_by_key({"eor/portal", kChatPoseId}), std::nullopt);
  EXPECT_EQ(file_error(**readerOrErr, "eor/portal", kChatPoseId),
            "IO error: failed to fill whole buffer");
}

// A span written in the given order, bypassing the builder's sorting.
ArchiveImage span_with_ids(const std::vector<std::uint32_t>& ids) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Uses the position as id at first, so the builder's order is the order of insertion. The data
    // is the position in digits: for up to ten entries it is one byte each, and record i has its
    // data at 24 + i.
    entries.push_back({"ns", static_cast<std::uint32_t>(i), to_bytes(std::to_string(i))});
  }
  ArchiveImage image = make_archive(entries);
  // The ids are replaced only once the records are in place, which gives spans that are unsorted
  // or hold duplicates. Labels, offsets and data stay as they were built.
  for (std::size_t i = 0; i < ids.size(); ++i) image.entries[i].file_id = ids[i];
  return image;
}

// Of two copies of a key the search lands on one, and says which: the
// position of the record it read, the only one it read.
TEST(ZevReaderLookup, DuplicateAndUnsortedSpans) {
  auto o = open_bytes(span_with_ids({5, 7, 7}).bytes());
  ASSERT_TRUE(o.reader);
  o.log->reads.clear();
  auto copyOrErr = (*o.reader)->find_entry_in_namespace("ns", 7);
  ASSERT_TRUE(copyOrErr);
  // Of three records the search probes the middle one first, position 1, whose id is already 7. It
  // stops there without looking for an earlier or later copy.
  EXPECT_EQ(copyOrErr->position, 1U);
  EXPECT_EQ(copyOrErr->namespace_index, 0U);
  EXPECT_EQ(copyOrErr->entry.offset, 25U) << "the second record's data, after the first's byte";
  EXPECT_EQ(o.log->reads.size(), 1U);
  EXPECT_EQ(o.log->reads[0].offset, (*o.reader)->header().index_offset + 60);

  o = open_bytes(span_with_ids({9, 5, 1}).bytes());
  ASSERT_TRUE(o.reader);
  o.log->reads.clear();
  // The id 1 is present at position 2 but is not found. The middle id 5 is greater than 1, so the
  // search goes left to 9 and then ends; lookups rely on the ids within a span being in ascending
  // order.
  EXPECT_EQ((*o.reader)->find_entry_in_namespace("ns", 1).error().message(),
            "File ID 00000001 not found in provider");
  const std::uint64_t base = (*o.reader)->header().index_offset;
  EXPECT_EQ(o.log->reads, (std::vector<FileOpLog::Read>{{base + 60, 60}, {base, 60}}));
}

TEST(ZevReaderLookup, ProbesStayWithinTheBinarySearchBound) {
  // Even ids only, in two namespaces, so misses fall between and around them.
  std::vector<Entry> entries;
  constexpr std::uint32_t kCount = 1000;
  for (std::uint32_t i = 0; i < kCount; ++i) entries.push_back({"big", 2 * i + 2, {}});
  // Added last but placed first, since namespaces are ordered by label: "a", "big", "empty". This
  // puts the start of "big" at 1, which tells a position in the archive from one within the span.
  entries.push_back({"a", 1, {}});
  const auto o = open_bytes(make_archive(entries, {"empty"}).bytes());
  ASSERT_TRUE(o.reader);
  const ZevReader& r = **o.reader;
  constexpr std::size_t kBound = 10;  // floor(log2 1000) + 1
  // Goes through the hits, the odd ids between them and the ids outside 2 to 2000 on both sides,
  // from 0 to 2003, because a miss at either edge may cost a different number of probes than one
  // in the middle.
  for (std::uint32_t id = 0; id <= 2 * kCount + 3; ++id) {
    o.log->reads.clear();
    auto copyOrErr = r.find_entry_in_namespace("big", id);
    EXPECT_EQ(copyOrErr.has_value(), id >= 2 && id <= 2 * kCount && id % 2 == 0) << id;
    if (copyOrErr) {
      EXPECT_EQ(copyOrErr->entry.file_id, id);
      // "big" is the second span, after the one record of "a".
      EXPECT_EQ(copyOrErr->namespace_index, 1U);
      // Id 2 is the first record of "big" and has position 1, id 2000 the last and position 1000.
      // The record of "a" before them makes up for ids starting at 2.
      EXPECT_EQ(copyOrErr->position, id / 2) << id;
    }
    EXPECT_LE(o.log->reads.size(), kBound) << id;
    for (const auto& read : o.log->reads) EXPECT_EQ(read.size, 60U);
  }
  o.log->reads.clear();
  EXPECT_FALSE(r.find_entry_in_namespace("empty", 1));
  EXPECT_FALSE(r.find_entry_in_namespace("missing", 1));
  EXPECT_TRUE(o.log->reads.empty()) << "an empty or absent span needs no read";
  EXPECT_TRUE(r.has_namespace("empty"));
  EXPECT_TRUE(r.find_entry_in_namespace("a", 1));
}

// The resolver reads what its lookup found: each entry record is read once
// per archive, and the serving archive then reads only the entry's bytes.
TEST(ZevReaderLookup, AResolverReadLooksEachArchiveUpOnce) {
  std::vector<Entry> entries;
  // The even ids from 2 to 200 surround id 51, so finding it takes several probes. They have no
  // data, which leaves the data of id 51 directly behind the header.
  for (std::uint32_t i = 0; i < 100; ++i) entries.push_back({"ns", 2 * i + 2, {}});
  entries.push_back({"ns", 51, kPayload, /*compress=*/true, /*fallback=*/true});
  auto fallback = open_bytes(make_archive(entries).bytes());
  // Reuses the list once the first archive has been built: the same key and neighbours, but other
  // content and no fallback flag. The two archives differ only in what id 51 holds.
  entries.back() = {"ns", 51, to_bytes("regular"), /*compress=*/true};
  auto regular = open_bytes(make_archive(entries).bytes());
  ASSERT_TRUE(fallback.reader && regular.reader);
  // Right after the header: the entries before it hold no bytes.
  constexpr std::uint64_t kDataOffset = 24;
  // Keeps the logs within reach on their own, since the readers are moved into the resolver. The
  // files go on writing to the same logs.
  const auto fallback_log = fallback.log;
  const auto regular_log = regular.log;
  const brindlecot_dat::LayeredResourceResolver resolver(
      {std::move(*fallback.reader), std::move(*regular.reader)});
  const brindlecot_dat::ResourceKey key{"ns", 51};
  // Sorts the offsets so that equal ones become neighbours; a pair of equal neighbours means that
  // the same place was read twice.
  const auto reads_once = [](const FileOpLog& log) {
    std::vector<std::uint64_t> offsets;
    for (const auto& read : log.reads) offsets.push_back(read.offset);
    std::sort(offsets.begin(), offsets.end());
    return std::adjacent_find(offsets.begin(), offsets.end()) == offsets.end();
  };
  // Reads the key in two ways, by finding the source first and then reading what was found, and by
  // key in one call. Both must give the same bytes with equally few reads.
  for (const bool through_find : {true, false}) {
    fallback_log->reads.clear();
    regular_log->reads.clear();
    // The type needs a value before the branches assign one. Starting from an error means that a
    // branch which assigned nothing would fail the assertion below.
    brindlecot_dat::Result<brindlecot_dat::utils::ByteBuffer> bytesOrErr =
        tl::make_unexpected(DatError(DatError::NotFound{0}));
    if (through_find) {
      const auto served = resolver.find_serving_source(key);
      ASSERT_TRUE(served);
      // The fallback archive is first in the list, yet source 1 serves the key: a regular entry is
      // preferred to one marked as fallback, whatever their order.
      EXPECT_EQ(served->source, 1U);
      bytesOrErr = resolver.read_served(key, *served);
    } else {
      bytesOrErr = resolver.get_file_by_key(key);
    }
    ASSERT_TRUE(bytesOrErr) << bytesOrErr.error().message();
    EXPECT_EQ(Bytes(bytesOrErr->begin(), bytesOrErr->end()), to_bytes("regular"));
    EXPECT_TRUE(reads_once(*fallback_log));
    EXPECT_TRUE(reads_once(*regular_log));
    // Reads of 60 bytes are entry records. The fallback archive is searched, but the data of its
    // entry is not fetched, because the other archive serves the key.
    for (const auto& read : fallback_log->reads) EXPECT_EQ(read.size, 60U);
    ASSERT_FALSE(regular_log->reads.empty());
    EXPECT_EQ(regular_log->reads.back().offset, kDataOffset);
    // Tells the final read apart from another probe of a record. The compressed content must
    // therefore not happen to be 60 bytes long.
    EXPECT_NE(regular_log->reads.back().size, 60U);
    // Checks the reads before the last one. Writing the bound as i + 1 < size avoids subtracting
    // from an unsigned size.
    for (std::size_t i = 0; i + 1 < regular_log->reads.size(); ++i) {
      EXPECT_EQ(regular_log->reads[i].size, 60U);
    }
  }
}

}  // namespace
