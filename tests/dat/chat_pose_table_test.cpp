// SPDX-License-Identifier: MIT
// The chat pose table decoder: layout, last-wins keys, and the frames and
// positions of every failure.
#ifdef _WIN32
#include <malloc.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/file_type/chat_pose_table.hpp"
#include "brindlecot_dat/utils.hpp"
#include "chat_pose_table_builder.hpp"

// What the thread that watches asks of operator new, counted by replacing
// it for this test program; the decoder's memory comes from the heap through
// it once its own mapping, if any, is used up. AddressSanitizer brings its
// own operator new, which this would displace, so it is left alone there.
namespace {
thread_local std::size_t* heap_asked = nullptr;
}  // namespace

#ifndef BRINDLECOT_ASAN
namespace {
// Windows' C library has no aligned_alloc, and its aligned blocks go back
// through their own free.
#ifdef _WIN32
void* aligned_block(std::size_t alignment, std::size_t size) {
  return _aligned_malloc(size, alignment);
}
void free_block(void* block) { _aligned_free(block); }
#else
void* aligned_block(std::size_t alignment, std::size_t size) {
  return std::aligned_alloc(alignment, size);
}
void free_block(void* block) { std::free(block); }
#endif

void* counted_allocation(std::size_t size, std::size_t alignment) {
  if (heap_asked != nullptr) *heap_asked += size;
  // aligned_alloc takes whole multiples of the alignment only.
  const std::size_t rounded =
      (std::max<std::size_t>(size, 1) + alignment - 1) / alignment * alignment;
  for (;;) {
    if (void* const block = aligned_block(alignment, rounded)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return counted_allocation(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* block) noexcept { free_block(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { free_block(block); }
void operator delete(void* block, std::align_val_t /*alignment*/) noexcept { free_block(block); }
void operator delete(void* block, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
  free_block(block);
}
#endif

namespace {

using brindlecot_dat::DecodeError;
using brindlecot_dat::error::ContextFrame;
using brindlecot_dat::file_type::chat_pose_table::ChatEmoteData;
using brindlecot_dat::file_type::chat_pose_table::ChatPoseTable;
using brindlecot_dat::file_type::chat_pose_table::ChatPoseTableView;
using brindlecot_dat::utils::ByteBuffer;
using brindlecot_dat::utils::ByteCursor;
using brindlecot_fixtures::Bytes;
using brindlecot_fixtures::ChatPoseTableBuilder;
using brindlecot_fixtures::raw_text;
using brindlecot_fixtures::utf8_text;

// Counts the bytes this thread asks of operator new while it lives.
class HeapWatch {
 public:
  HeapWatch() noexcept { heap_asked = &asked_; }
  HeapWatch(const HeapWatch&) = delete;
  HeapWatch& operator=(const HeapWatch&) = delete;
  ~HeapWatch() { heap_asked = nullptr; }
  std::size_t asked() const noexcept { return asked_; }

 private:
  std::size_t asked_ = 0;
};

using PoseMap = std::unordered_map<std::string, std::string>;
using EmoteMap = std::unordered_map<std::string, ChatEmoteData>;

const std::string kSourceFile = "crates/brindlecot-dat/src/file_type/chat_pose_table.cpp";
const std::string kIdFrame = "While parsing field 'id' in ChatPoseTable";
const std::string kPoseFrame = "While parsing field 'chat_pose_hash' in ChatPoseTable";
const std::string kEmoteFrame = "While parsing field 'chat_emote_hash' in ChatPoseTable";
const std::string kMyFrame = "While parsing field 'my_emote' in ChatEmoteData";
const std::string kOtherFrame = "While parsing field 'other_emote' in ChatEmoteData";

ByteCursor cursor_over(const Bytes& bytes, std::uint64_t position = 0) {
  return ByteCursor(ByteBuffer(std::span<const std::uint8_t>(bytes)), position);
}

// The view's entries folded the way the table's maps are filled: the last
// of equal keys wins. With the id and the cursor's end, this must give the
// table that ChatPoseTable::decode gives for the same bytes.
ChatPoseTable fold(const ChatPoseTableView& view) {
  ChatPoseTable table{view.id, {}, {}};
  for (const auto& e : view.chat_pose_entries) {
    table.chat_pose_hash.insert_or_assign(std::string(e.token), std::string(e.pose));
  }
  for (const auto& e : view.chat_emote_entries) {
    table.chat_emote_hash.insert_or_assign(
        std::string(e.pose), ChatEmoteData{std::string(e.my_emote), std::string(e.other_emote)});
  }
  return table;
}

// Decodes with both decoders and checks that they agree; returns the table.
// The view reads whole files only, so it is compared from position 0.
brindlecot_dat::DecodeResult<ChatPoseTable> decode_both(const Bytes& bytes, std::uint64_t start,
                                                        std::uint64_t* end = nullptr) {
  auto cursor = cursor_over(bytes, start);
  auto table = ChatPoseTable::decode(cursor);
  if (end != nullptr) *end = cursor.position();
  if (start != 0) return table;
  const auto view = ChatPoseTableView::decode(ByteBuffer(std::span<const std::uint8_t>(bytes)));
  EXPECT_EQ(view.has_value(), table.has_value());
  if (view && table) {
    EXPECT_EQ(fold(*view), *table);
  } else if (!view && !table) {
    EXPECT_EQ(view.error().display(), table.error().display());
  }
  return table;
}

std::vector<std::string> frame_messages(const DecodeError& error) {
  std::vector<std::string> out;
  for (const ContextFrame& frame : error.frames()) out.push_back(frame.message);
  return out;
}

// Offsets, each string padded to 4:
//   0 id | 4 C1=1, skipped | 8 "ab" | 12 "cde" (text ends 17) | 20 C2=1, skipped |
//   24 "p" (text ends 27) | 28 "xy" | 32 "hello" (text ends 39) | 40 end
ChatPoseTableBuilder reference_builder() {
  ChatPoseTableBuilder b;
  b.id = 0x0E000007;
  b.pose("ab", "cde").emote("p", "xy", "hello");
  return b;
}

ChatPoseTable reference_table() { return {0x0E000007, {{"ab", "cde"}}, {{"p", {"xy", "hello"}}}}; }

DecodeError decode_failure(const Bytes& bytes) {
  auto cursor = cursor_over(bytes);
  auto table = ChatPoseTable::decode(cursor);
  EXPECT_FALSE(table.has_value());
  return table ? DecodeError::unexpected_eof() : table.error();
}

TEST(ChatPoseTableTest, WorkedExample) {
  const Bytes bytes = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x61, 0x62,
                       0x03, 0x00, 0x63, 0x64, 0x65, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  ChatPoseTableBuilder builder;
  builder.id = 1;
  builder.pose("ab", "cde");
  EXPECT_EQ(builder.build(), bytes);

  auto cursor = cursor_over(bytes);
  const auto table = ChatPoseTable::decode(cursor);
  ASSERT_TRUE(table.has_value()) << table.error().debug();
  EXPECT_EQ(table->id, 1u);
  EXPECT_EQ(table->chat_pose_hash, (PoseMap{{"ab", "cde"}}));
  EXPECT_TRUE(table->chat_emote_hash.empty());
  EXPECT_EQ(cursor.position(), 24u);
}

TEST(ChatPoseTableTest, EmptyMapsAcceptAnySkippedWords) {
  const Bytes bytes = {0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x34, 0x12};
  auto cursor = cursor_over(bytes);
  const auto table = ChatPoseTable::decode(cursor);
  ASSERT_TRUE(table.has_value()) << table.error().debug();
  EXPECT_EQ(*table, (ChatPoseTable{0x12345678, {}, {}}));
  EXPECT_EQ(cursor.position(), 12u);
}

TEST(ChatPoseTableTest, DecodesWholeTable) {
  struct Case {
    const char* name;
    ChatPoseTableBuilder builder;
    ChatPoseTable expected;
    std::uint64_t end;
  };
  ChatPoseTableBuilder odd_values = reference_builder();
  odd_values.id = 0xFFFFFFFF;
  odd_values.pose_skipped_word = 0xABCD;
  odd_values.emote_skipped_word = 0xFFFF;
  odd_values.padding_byte = 0xEE;
  ChatPoseTable odd_expected = reference_table();
  odd_expected.id = 0xFFFFFFFF;

  ChatPoseTableBuilder unpadded = reference_builder();
  unpadded.final_padding = false;

  ChatPoseTableBuilder trailing = reference_builder();
  trailing.trailer = {0x09, 0x00, 0xDE, 0xAD};

  // A C1 one too large still fits: the C2 header and the trailer are read as
  // a further (empty) entry, and the trailer's end as C2 = 0.
  ChatPoseTableBuilder count_too_large;
  count_too_large.id = 5;
  count_too_large.pose("ab", "cde");
  count_too_large.pose_count = 2;
  count_too_large.trailer = Bytes(8, 0x00);

  ChatPoseTableBuilder encodings;
  encodings.id = 7;
  encodings.raw_pose({0x80}, {0xFF, 0xFE, 'A', 0x00});
  encodings.raw_emote(utf8_text("\xC3\xA9t\xC3\xA9"), raw_text("\xE9t\xE9"),
                      {0xFE, 0xFF, 0x00, 'B'});

  const std::vector<Case> cases = {
      {"reference", reference_builder(), reference_table(), 40},
      {"any id, skipped words and padding", odd_values, odd_expected, 40},
      {"no padding after the last text", unpadded, reference_table(), 40},
      {"bytes after the last entry", trailing, reference_table(), 40},
      {"declared count too large but fitting",
       count_too_large,
       {5, {{"ab", "cde"}, {"", ""}}, {}},
       32},
      {"every encoding",
       encodings,
       {7, {{"\xE2\x82\xAC", "A"}}, {{"\xC3\xA9t\xC3\xA9", {"\xC3\xA9t\xC3\xA9", "B"}}}},
       52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.builder.build();
    std::uint64_t end = 0;
    const auto table = decode_both(bytes, 0, &end);
    ASSERT_TRUE(table.has_value()) << table.error().debug();
    EXPECT_EQ(*table, c.expected);
    EXPECT_EQ(end, c.end);
  }
}

TEST(ChatPoseTableTest, LastEntryWinsForEqualKeys) {
  struct Case {
    const char* name;
    ChatPoseTableBuilder builder;
    PoseMap poses;
    EmoteMap emotes;
  };
  ChatPoseTableBuilder same_pose_key;
  same_pose_key.pose("wave", "first").pose("bow", "x").pose("wave", "second");
  ChatPoseTableBuilder same_emote_key;
  same_emote_key.emote("p", "a", "b").emote("p", "c", "d");
  ChatPoseTableBuilder marked_and_bare;
  marked_and_bare.raw_pose(raw_text("ab"), raw_text("bare"))
      .raw_pose(Bytes{0xEF, 0xBB, 0xBF, 'a', 'b'}, raw_text("marked"));
  ChatPoseTableBuilder utf16_and_bare;
  utf16_and_bare.raw_emote(Bytes{0xFF, 0xFE, 'a', 0x00, 'b', 0x00}, raw_text("1"), raw_text("2"))
      .raw_emote(raw_text("ab"), raw_text("3"), raw_text("4"));
  ChatPoseTableBuilder cp1252_and_utf8;
  cp1252_and_utf8.raw_pose(Bytes{0x80}, raw_text("cp1252")).pose("\xE2\x82\xAC", "utf8");

  const std::vector<Case> cases = {
      {"same key in chat_pose_hash", same_pose_key, {{"wave", "second"}, {"bow", "x"}}, {}},
      {"same key in chat_emote_hash", same_emote_key, {}, {{"p", {"c", "d"}}}},
      {"bare and after a utf-8 mark", marked_and_bare, {{"ab", "marked"}}, {}},
      {"utf-16 and bare", utf16_and_bare, {}, {{"ab", {"3", "4"}}}},
      {"windows-1252 and utf-8", cp1252_and_utf8, {{"\xE2\x82\xAC", "utf8"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto table = decode_both(c.builder.build(), 0);
    ASSERT_TRUE(table.has_value()) << table.error().debug();
    EXPECT_EQ(table->chat_pose_hash, c.poses);
    EXPECT_EQ(table->chat_emote_hash, c.emotes);
  }
}

// The view keeps every entry in file order, repeats included; texts stored
// as their own UTF-8 point into the store's bytes, the others elsewhere in
// the store.
TEST(ChatPoseTableViewTest, BorrowsStoredTextsAndConvertsTheRest) {
  ChatPoseTableBuilder builder;
  builder.pose("wave", "Wave")
      .raw_pose(Bytes{0xEF, 0xBB, 0xBF, 'h', 0xC3, 0xA9}, raw_text("caf\xE9"))
      .pose("wave", "Nod");
  builder.raw_emote(Bytes{0xFF, 0xFE, 'P', 0x00}, raw_text(""), Bytes{0xEF, 0xBB, 0xBF, 0xFF});
  const Bytes bytes = builder.build();
  const auto view = ChatPoseTableView::decode(ByteBuffer(std::span<const std::uint8_t>(bytes)));
  ASSERT_TRUE(view.has_value()) << view.error().debug();
  const auto buffer = view->bytes();
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin(), bytes.end()));
  const auto in_buffer = [&](std::string_view text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    return p >= buffer.data() && p + text.size() <= buffer.data() + buffer.size();
  };
  ASSERT_EQ(view->chat_pose_entries.size(), 3U);
  const auto& poses = view->chat_pose_entries;
  EXPECT_EQ(poses[0].token, "wave");
  EXPECT_EQ(poses[0].pose, "Wave");
  EXPECT_EQ(poses[1].token, "h\xC3\xA9");   // after its mark, as stored
  EXPECT_EQ(poses[1].pose, "caf\xC3\xA9");  // windows-1252, converted
  EXPECT_EQ(poses[2].pose, "Nod");
  EXPECT_TRUE(in_buffer(poses[0].token) && in_buffer(poses[0].pose) && in_buffer(poses[1].token));
  EXPECT_FALSE(in_buffer(poses[1].pose));
  ASSERT_EQ(view->chat_emote_entries.size(), 1U);
  const auto& emote = view->chat_emote_entries[0];
  EXPECT_EQ(emote.pose, "P");  // UTF-16, converted
  EXPECT_FALSE(in_buffer(emote.pose));
  EXPECT_EQ(emote.my_emote, "");
  EXPECT_EQ(emote.other_emote, "\xEF\xBF\xBD");  // invalid after a mark: U+FFFD
  EXPECT_FALSE(in_buffer(emote.other_emote));
}

// Empty strings make the densest tables: 8 bytes per token, 12 per pose, the
// last string unpadded. The view's lists must hold every entry of them in
// the room it makes from the bytes that remain, never past it (a write past
// it fails under AddressSanitizer, and decoding fails when the room is full).
TEST(ChatPoseTableViewTest, DenseTablesKeepEveryEntry) {
  const struct {
    const char* name;
    int tokens;
    int poses;
    bool final_padding;
  } cases[] = {
      {"5,000 empty tokens", 5000, 0, true},
      {"5,000 empty poses", 0, 5000, false},
      {"5,000 of each", 5000, 5000, false},
      {"65,535 of each", 65535, 65535, true},
      {"65,535 of each, the last string unpadded", 65535, 65535, false},
  };
  for (const auto& c : cases) {
    ChatPoseTableBuilder builder;
    for (int i = 0; i < c.tokens; ++i) builder.raw_pose({}, {});
    for (int i = 0; i < c.poses; ++i) builder.raw_emote({}, {}, {});
    builder.final_padding = c.final_padding;
    const Bytes bytes = builder.build();
    const auto view = ChatPoseTableView::decode(ByteBuffer(std::span<const std::uint8_t>(bytes)));
    ASSERT_TRUE(view.has_value()) << c.name << ": " << view.error().debug();
    EXPECT_EQ(view->chat_pose_entries.size(), static_cast<std::size_t>(c.tokens)) << c.name;
    EXPECT_EQ(view->chat_emote_entries.size(), static_cast<std::size_t>(c.poses)) << c.name;
    EXPECT_TRUE(std::all_of(view->chat_pose_entries.begin(), view->chat_pose_entries.end(),
                            [](const auto& e) { return e.token.empty() && e.pose.empty(); }))
        << c.name;
    EXPECT_TRUE(std::all_of(view->chat_emote_entries.begin(), view->chat_emote_entries.end(),
                            [](const auto& e) {
                              return e.pose.empty() && e.my_emote.empty() && e.other_emote.empty();
                            }))
        << c.name;
  }
}

// Both maps get room for the declared count before any entry is read, even
// when repeated keys leave them with a single entry.
TEST(ChatPoseTableTest, MapsReservedToDeclaredCounts) {
  ChatPoseTableBuilder builder;
  for (int i = 0; i < 200; ++i) {
    builder.pose("k", "v").emote("p", "m", "o");
  }
  auto cursor = cursor_over(builder.build());
  const auto table = ChatPoseTable::decode(cursor);
  ASSERT_TRUE(table.has_value()) << table.error().debug();
  EXPECT_EQ(table->chat_pose_hash.size(), 1u);
  EXPECT_EQ(table->chat_emote_hash.size(), 1u);
  EXPECT_GE(table->chat_pose_hash.bucket_count(), 200u);
  EXPECT_GE(table->chat_emote_hash.bucket_count(), 200u);
}

TEST(ChatPoseTableTest, LargestCounts) {
  ChatPoseTableBuilder builder;
  for (int i = 0; i < 65535; ++i) {
    const std::string key = std::to_string(i);
    builder.pose(key, "v").emote(key, "", "o");
  }
  const Bytes bytes = builder.build();
  auto cursor = cursor_over(bytes);
  const auto table = ChatPoseTable::decode(cursor);
  ASSERT_TRUE(table.has_value()) << table.error().debug();
  EXPECT_EQ(table->chat_pose_hash.size(), 65535u);
  EXPECT_EQ(table->chat_emote_hash.size(), 65535u);
  EXPECT_EQ(table->chat_emote_hash.at("65534"), (ChatEmoteData{"", "o"}));
  EXPECT_EQ(cursor.position(), bytes.size());
}

// Every cut of the reference table, decoded from the file's start and from
// position 4 behind a 4-byte prefix (padding counts from the buffer's start,
// so the layout stays aligned): the frames follow the field that was cut,
// and the position is back at the start.
TEST(ChatPoseTableTest, EveryTruncationFailsWithFrames) {
  struct Range {
    std::size_t from;
    std::size_t to;  // exclusive
    std::vector<std::string> frames;
  };
  const std::vector<Range> ranges = {
      {0, 4, {kIdFrame}},
      {4, 8, {kPoseFrame}},                  // C1 or its skipped word
      {8, 17, {kPoseFrame}},                 // a key or value
      {17, 24, {kEmoteFrame}},               // C2 or its skipped word
      {24, 27, {kEmoteFrame}},               // the key
      {27, 32, {kMyFrame, kEmoteFrame}},     // my_emote
      {32, 39, {kOtherFrame, kEmoteFrame}},  // other_emote
  };
  const Bytes full = reference_builder().build();
  ASSERT_EQ(full.size(), 40u);
  for (const std::uint64_t start : {0u, 4u}) {
    for (const Range& range : ranges) {
      for (std::size_t len = range.from; len < range.to; ++len) {
        SCOPED_TRACE("start " + std::to_string(start) + ", cut at " + std::to_string(len));
        Bytes bytes(start, 0xAB);
        bytes.insert(bytes.end(), full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
        std::uint64_t end = 0;
        const auto table = decode_both(bytes, start, &end);
        ASSERT_FALSE(table.has_value());
        EXPECT_EQ(frame_messages(table.error()), range.frames);
        EXPECT_EQ(table.error().cause_text(), "failed to fill whole buffer");
        for (const ContextFrame& frame : table.error().frames()) {
          EXPECT_EQ(frame.file, kSourceFile);
        }
        EXPECT_EQ(end, start);
      }
    }
  }
}

TEST(ChatPoseTableTest, CountsBeyondTheEntriesFail) {
  ChatPoseTableBuilder poses = reference_builder();
  poses.pose_count = 2;
  poses.emotes.clear();
  ChatPoseTableBuilder emotes = reference_builder();
  emotes.emote_count = 2;
  EXPECT_EQ(frame_messages(decode_failure(poses.build())), std::vector<std::string>{kPoseFrame});
  EXPECT_EQ(frame_messages(decode_failure(emotes.build())), std::vector<std::string>{kEmoteFrame});
}

// A declared count is only a claim, which the view checks against the bytes
// that remain before it makes room for the entries. A forged table claiming
// 65,535 entries in a few bytes fails where its bytes run out, as any cut
// table does; had the view taken the claim, it would have asked for room for
// every entry first (2 MiB of token entries, 3 MiB of pose entries) for a
// table of 28 or 56 bytes: pages never touched, but address space that a
// process under a limit (ulimit -v) may not have, so that the table would
// fail as out of memory rather than with its own error. All that decoding it
// may ask of the heap is a few small blocks.
TEST(ChatPoseTableViewTest, ForgedCountsGetRoomOnlyForWhatTheBytesHold) {
  if (brindlecot_dat::utils::kUnderAsan) {
    GTEST_SKIP() << "AddressSanitizer's own operator new serves this build, so the heap's use "
                    "is not counted";
  }
  ChatPoseTableBuilder tokens;
  tokens.pose("wave", "Wave").pose_count = 0xFFFF;
  ChatPoseTableBuilder poses;
  poses.pose("wave", "Wave").emote("Wave", "You wave.", "waves.").emote_count = 0xFFFF;
  const struct {
    const char* name;
    Bytes bytes;
    std::size_t size;
    std::vector<std::string> frames;
  } cases[] = {
      {"65,535 tokens claimed, one stored", tokens.build(), 28, {kPoseFrame}},
      {"65,535 poses claimed, one stored", poses.build(), 56, {kEmoteFrame}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.bytes.size(), c.size);
    ByteBuffer input(std::span<const std::uint8_t>(c.bytes));
    std::size_t asked = 0;
    auto view = [&] {
      const HeapWatch watch;
      auto decoded = ChatPoseTableView::decode(std::move(input));
      asked = watch.asked();
      return decoded;
    }();
    ASSERT_FALSE(view.has_value());
    EXPECT_EQ(frame_messages(view.error()), c.frames);
    EXPECT_EQ(view.error().cause_text(), "failed to fill whole buffer");
    EXPECT_LT(asked, std::size_t{4} * 1024);
  }
}

TEST(ChatPoseTableTest, EmoteDataRestoresItsStart) {
  const Bytes bytes = {0xEE, 0xEE, 0xEE, 0xEE, 0x02, 0x00, 'x', 'y', 0x05, 0x00, 'h'};
  auto cursor = cursor_over(bytes, 4);
  const auto data = ChatEmoteData::decode(cursor);
  ASSERT_FALSE(data.has_value());
  EXPECT_EQ(frame_messages(data.error()), std::vector<std::string>{kOtherFrame});
  EXPECT_EQ(cursor.position(), 4u);

  auto whole = cursor_over({0x02, 0x00, 'x', 'y', 0x00, 0x00});
  EXPECT_EQ(ChatEmoteData::decode(whole), (ChatEmoteData{"xy", ""}));
  EXPECT_EQ(whole.position(), 8u);
}

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ChatPoseTableTest, CutInsideLastOtherEmoteDisplay) {
  Bytes bytes = reference_builder().build();
  bytes.resize(35);
  const DecodeError error = decode_failure(bytes);
  ASSERT_EQ(error.frames().size(), 2u);
  const std::string expected =
      "\n ╺" + repeat("━", 20) + "┅ Backtrace ┅" + repeat("━", 20) + "╸\n\n" +
      " 0: \x1b[1m\x1b[1mError: failed to fill whole buffer\x1b[22m\n"
      "           \x1b[1mWhile parsing field 'other_emote' in ChatEmoteData\x1b[22m\x1b[22m\n"
      "     at crates/brindlecot-dat/src/file_type/chat_pose_table.cpp:" +
      std::to_string(error.frames()[0].line) + "\n" +
      " 1: \x1b[1mWhile parsing field 'chat_emote_hash' in ChatPoseTable\x1b[22m\n"
      "     at crates/brindlecot-dat/src/file_type/chat_pose_table.cpp:" +
      std::to_string(error.frames()[1].line) + "\n" + "\n ╺" + repeat("━", 53) + "╸\n\n";
  EXPECT_EQ(error.display(), expected);
}

// Each frame's line, read from the source file the frame names, declares the
// field the frame is about.
TEST(ChatPoseTableTest, FrameLinesNameTheirFields) {
  struct Case {
    std::size_t cut;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      {0, {"id"}},
      {10, {"chat_pose_hash"}},
      {20, {"chat_emote_hash"}},
      {30, {"my_emote", "chat_emote_hash"}},
      {35, {"other_emote", "chat_emote_hash"}},
  };
  const Bytes full = reference_builder().build();
  std::vector<std::uint32_t> lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    const DecodeError error =
        decode_failure(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.cut)));
    ASSERT_EQ(error.frames().size(), c.fields.size());
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      const ContextFrame& frame = error.frames()[i];
      std::ifstream source(std::string(BRINDLECOT_SOURCE_DIR) + "/" + frame.file);
      ASSERT_TRUE(source.is_open()) << frame.file;
      std::vector<std::string> source_lines;
      for (std::string text; std::getline(source, text);) source_lines.push_back(text);
      ASSERT_GE(frame.line, 1u);
      ASSERT_LE(frame.line, source_lines.size());
      const std::string& line = source_lines[frame.line - 1];
      EXPECT_NE(line.find('"' + c.fields[i] + '"'), std::string::npos)
          << frame.file << ":" << frame.line << ": " << line;
      lines.push_back(frame.line);
    }
  }
  // The shared chat_emote_hash frame has one line; the other four differ.
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  EXPECT_EQ(lines.size(), 5u);
}

}  // namespace
