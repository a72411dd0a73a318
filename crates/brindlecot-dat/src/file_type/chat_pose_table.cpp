// SPDX-License-Identifier: MIT
// Decoder of the chat pose table.
// On-disk layout, little-endian, offsets from the first byte of the file:
//
//   0   u32  id
//   4   u16  C1, number of chat_pose_hash entries
//   6   u16  skipped word, any value
//   8        C1 times: key string, value string
//   P   u16  C2, number of chat_emote_hash entries (P is a multiple of 4)
//   P+2 u16  skipped word, any value
//   P+4      C2 times: key string, my_emote string, other_emote string
//            anything after the last entry is ignored
//
// Every string is a 2-byte length, that many text bytes, then padding up to the next multiple
// of 4 of the absolute position. Padding is never read, so a file may end right after the text
// of its last string. No value is rejected; decoding fails only when bytes run out. Each record
// level then adds one context frame naming the field it was reading, and puts the cursor back
// where the record started.
#include "brindlecot_dat/file_type/chat_pose_table.hpp"
#include "brindlecot_dat/client_text.hpp"
#include "brindlecot_dat/file_type/chat_pose_table_edit.hpp"
#include "brindlecot_dat/little_endian.hpp"
#include "brindlecot_dat/memory.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace brindlecot_dat::file_type::chat_pose_table {

// The file's bytes, in which a text stored as its own UTF-8 is viewed in
// place, and the read's memory, in which the decoder puts its entry lists and
// the texts it had to convert. It can be neither copied nor moved, and is
// made on the heap, so every view of it is valid for exactly as long as the
// store exists.
class TableStore {
 public:
  // `memory_size` is the expected use of the read's memory; more is served,
  // slower.
  TableStore(utils::ByteBuffer bytes, std::size_t memory_size)
      : file(std::move(bytes)), memory(memory_size) {}
  TableStore(const TableStore&) = delete;
  TableStore& operator=(const TableStore&) = delete;
  TableStore(TableStore&&) = delete;
  TableStore& operator=(TableStore&&) = delete;
  ~TableStore() = default;

  // A copy of the text, kept as long as the store.
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    char* const copy = memory.allocate_array<char>(text.size());
    std::memcpy(copy, text.data(), text.size());
    return {copy, text.size()};
  }

  // The bytes as the decoder reads them; only it moves the position.
  utils::ByteCursor file;
  utils::ReadMemory memory;
};

namespace {

// A record field as its context frame reports it. Each field is declared on
// a line of its own, so the line recorded in a frame shows the field's name.
struct FieldDecl {
  std::string_view record;
  std::string_view field;
  std::uint32_t line;
};

constexpr FieldDecl kTableId{"ChatPoseTable", "id", __LINE__};
constexpr FieldDecl kTableChatPoseHash{"ChatPoseTable", "chat_pose_hash", __LINE__};
constexpr FieldDecl kTableChatEmoteHash{"ChatPoseTable", "chat_emote_hash", __LINE__};
constexpr FieldDecl kEmoteMyEmote{"ChatEmoteData", "my_emote", __LINE__};
constexpr FieldDecl kEmoteOtherEmote{"ChatEmoteData", "other_emote", __LINE__};

// The width of every length prefix in client data tables.
constexpr unsigned kPrefixWidth = 2;

DecodeError with_frame(DecodeError error, const FieldDecl& decl) {
  error.push_frame(error::ContextFrame{
      fmt::format("While parsing field '{}' in {}", decl.field, decl.record),
      __FILE__,
      decl.line,
  });
  return error;
}

// Both decoded forms share one reader, so they read, fail and move the
// cursor identically; a sink decides what a text becomes and where entries
// go. A sink provides:
//   Text text(std::span<const std::uint8_t> stored)
//   void reserve_poses(MapHeader), bool add_pose(Text token, Text pose)
//   void reserve_emotes(MapHeader), bool add_emote(Text pose, Text my, Text other)
// where add_ is false when the entry could not be kept.

// A map's count, and the word after it that the decoder skips.
struct MapHeader {
  std::uint16_t count;
  std::uint16_t word;
};

// A declared count is only a claim; each entry takes at least 4 bytes, so
// what remains caps the entries that can follow, and the room made. The cap
// changes no table that decodes (it holds at least its entries' bytes),
// only forged ones: room for the 65,535 entries a table of a few bytes
// claims would be 5 MiB asked for before decoding fails, which under little
// memory fails as out of memory instead. Capped, the view's room fits the
// read's memory, which its decode() sizes from the bytes too.
std::size_t plausible(std::uint16_t count, const utils::ByteCursor& at) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, at.remaining() / 4 + 1));
}

// Texts decoded into strings of their own.
struct OwnedTexts {
  using Text = std::string;
  static Text text(std::span<const std::uint8_t> stored) {
    return utils::decode_client_text(stored);
  }
};

// Owned texts into the hash maps.
struct TableSink : OwnedTexts {
  explicit TableSink(ChatPoseTable& into) : table(into) {}
  ChatPoseTable& table;
  void reserve_poses(MapHeader header) {
    // Room for the declared count up front, so filling never rehashes.
    table.chat_pose_hash.reserve(header.count);
  }
  bool add_pose(Text token, Text pose) {
    // A repeated key keeps the value read last.
    table.chat_pose_hash.insert_or_assign(std::move(token), std::move(pose));
    return true;
  }
  void reserve_emotes(MapHeader header) { table.chat_emote_hash.reserve(header.count); }
  bool add_emote(Text pose, Text my_emote, Text other_emote) {
    table.chat_emote_hash.insert_or_assign(
        std::move(pose), ChatEmoteData{std::move(my_emote), std::move(other_emote)});
    return true;
  }
};

// Views into the store's bytes, or converted copies in the store's memory
// when a text must be converted; the entry lists in that memory too.
struct ViewSink {
  using Text = std::string_view;
  utils::ReadMemory& memory;
  const utils::ByteCursor& cursor;
  std::span<ChatPoseTableView::PoseEntry> poses;
  std::size_t pose_count = 0;
  std::span<ChatPoseTableView::EmoteEntry> emotes;
  std::size_t emote_count = 0;

  Text text(std::span<const std::uint8_t> stored) {
    if (auto as_stored = utils::client_text_as_stored(stored)) return *as_stored;
    return utils::decode_client_text_into(stored, memory);
  }
  template <class Entry>
  std::span<Entry> make_room(std::uint16_t count) {
    const std::size_t n = plausible(count, cursor);
    return {memory.allocate_array<Entry>(n), n};
  }
  // An entry goes into its room or nowhere: false, and nothing written, when
  // the room is full, which the arithmetic above rules out for every table.
  template <class Entry>
  static bool put(std::span<Entry> room, std::size_t& count, const Entry& entry) {
    if (count == room.size()) return false;
    std::construct_at(&room[count++], entry);
    return true;
  }
  void reserve_poses(MapHeader header) {
    poses = make_room<ChatPoseTableView::PoseEntry>(header.count);
  }
  bool add_pose(Text token, Text pose) { return put(poses, pose_count, {token, pose}); }
  void reserve_emotes(MapHeader header) {
    emotes = make_room<ChatPoseTableView::EmoteEntry>(header.count);
  }
  bool add_emote(Text pose, Text my_emote, Text other_emote) {
    return put(emotes, emote_count, {pose, my_emote, other_emote});
  }
};

// Every entry and every byte the decoder passes over, for the editable
// value. A text is only where it lies until its entry is complete; then each
// field is made in its place in the list, which costs one copy of the text
// rather than a move at every step of the reader.
struct EditSink {
  // A string field: its stored bytes (a run of the file's bytes, an empty
  // one too) and where its padding ends, which may be past the file's end.
  struct Text {
    std::span<const std::uint8_t> stored;
    std::uint64_t padding_end;
  };
  EditableChatPoseTable& table;
  const utils::ByteCursor& cursor;
  // The fresh encoding of the text being made, kept between texts.
  std::vector<std::uint8_t> fresh{};

  Text text(std::span<const std::uint8_t> stored) const { return {stored, cursor.position()}; }

  void make(EditableString& field, const Text& t) {
    const std::span<const std::uint8_t> stored = t.stored;
    if (const auto plain = utils::client_text_as_stored(stored);
        plain && (stored.empty() || stored.front() < 0x80)) {
      // ASCII: the text is its own bytes, and encodes to them.
      field.text.assign(plain->data(), plain->size());
    } else {
      field.text = utils::decode_client_text(stored);
      fresh.clear();
      utils::append_client_text(fresh, field.text);
      if (!std::equal(fresh.begin(), fresh.end(), stored.begin(), stored.end())) {
        field.stored.assign(stored.begin(), stored.end());
      }
    }
    const std::span<const std::uint8_t> file = cursor.buffer();
    // The reader hands over runs of the file only; an empty text of its
    // own making would hold no place in it.
    if (stored.data() == nullptr) return;
    const auto text_end = static_cast<std::size_t>(stored.data() - file.data()) + stored.size();
    const auto present =
        static_cast<std::size_t>(std::min<std::uint64_t>(t.padding_end, file.size()));
    bool zero = true;
    for (std::size_t i = text_end; i < present; ++i) zero = zero && file[i] == 0;
    if (!zero) field.padding = PaddingBytes(file.subspan(text_end, present - text_end));
    // Only the file's last string can end past its end: any read after it
    // would fail.
    table.missing_padding = static_cast<std::uint8_t>(t.padding_end - present);
  }
  void reserve_poses(MapHeader header) {
    table.chat_pose_word = header.word;
    table.chat_pose_entries.reserve(plausible(header.count, cursor));
  }
  bool add_pose(const Text& token, const Text& pose) {
    EditablePoseEntry& e = table.chat_pose_entries.emplace_back();
    make(e.token, token);
    make(e.pose, pose);
    return true;
  }
  void reserve_emotes(MapHeader header) {
    table.chat_emote_word = header.word;
    table.chat_emote_entries.reserve(plausible(header.count, cursor));
  }
  bool add_emote(const Text& pose, const Text& my_emote, const Text& other_emote) {
    EditableEmoteEntry& e = table.chat_emote_entries.emplace_back();
    make(e.pose, pose);
    make(e.my_emote, my_emote);
    make(e.other_emote, other_emote);
    return true;
  }
};

// The error of an entry that found its list's room full.
DecodeError room_exhausted(const utils::ByteCursor& cursor) {
  return DecodeError::assertion(cursor.position(), "decoded entries exceed the room made for them");
}

// A string field that lies whole within the bytes: its text, with the
// cursor past its padding. None, the cursor unmoved, when it does not.
// Hundreds of thousands of fields take this path, which builds no result
// that could hold an error; the others are read again by the checked path,
// which fails exactly.
std::optional<std::span<const std::uint8_t>> read_whole_string(utils::ByteCursor& cursor) noexcept {
  const std::span<const std::uint8_t> bytes = cursor.buffer();
  const std::uint64_t at = cursor.position();
  if (at > bytes.size() || bytes.size() - at < kPrefixWidth) return std::nullopt;
  const auto start = static_cast<std::size_t>(at) + kPrefixWidth;
  const std::size_t length = utils::load_le<std::uint16_t>(bytes, start - kPrefixWidth);
  if (bytes.size() - start < length) return std::nullopt;
  // The padding step of a position within the bytes, which cannot wrap.
  cursor.set_position((start + length + 3) / 4 * 4);
  return bytes.subspan(start, length);
}

// A string field: the string, then the padding that follows it. Inlined
// into the loops, so that the common case passes no result through memory.
template <class Sink>
[[gnu::always_inline]] inline DecodeResult<typename Sink::Text> read_padded_string(
    utils::ByteCursor& cursor, Sink& sink) {
  if (const auto whole = read_whole_string(cursor)) return sink.text(*whole);
  auto stored = utils::read_pstring_bytes(cursor, kPrefixWidth);
  if (!stored) {
    return tl::make_unexpected(std::move(stored).error());
  }
  utils::pad_to_4(cursor);
  return sink.text(*stored);
}

// A map header: the entry count and the word after it, which must be present
// but means nothing to the decoder.
DecodeResult<MapHeader> read_count(utils::ByteCursor& cursor) {
  auto count = cursor.read_u16();
  if (!count) {
    return tl::make_unexpected(std::move(count).error());
  }
  auto skipped = cursor.read_u16();
  if (!skipped) {
    return tl::make_unexpected(std::move(skipped).error());
  }
  return MapHeader{*count, *skipped};
}

// The two emote texts of one pose. On failure the cursor is back where it was.
template <class Sink>
DecodeResult<std::pair<typename Sink::Text, typename Sink::Text>> read_emote_data(
    utils::ByteCursor& cursor, Sink& sink) {
  const std::uint64_t start = cursor.position();
  const auto fail = [&](DecodeError error, const FieldDecl& decl) {
    cursor.set_position(start);
    return tl::make_unexpected(with_frame(std::move(error), decl));
  };

  auto my_emote = read_padded_string(cursor, sink);
  if (!my_emote) {
    return fail(std::move(my_emote).error(), kEmoteMyEmote);
  }
  auto other_emote = read_padded_string(cursor, sink);
  if (!other_emote) {
    return fail(std::move(other_emote).error(), kEmoteOtherEmote);
  }
  return std::pair{std::move(*my_emote), std::move(*other_emote)};
}

template <class Sink>
DecodeResult<void> read_chat_pose_hash(utils::ByteCursor& cursor, Sink& sink) {
  auto count = read_count(cursor);
  if (!count) {
    return tl::make_unexpected(std::move(count).error());
  }
  sink.reserve_poses(*count);
  for (std::uint32_t i = 0; i < count->count; ++i) {
    auto key = read_padded_string(cursor, sink);
    if (!key) {
      return tl::make_unexpected(std::move(key).error());
    }
    auto value = read_padded_string(cursor, sink);
    if (!value) {
      return tl::make_unexpected(std::move(value).error());
    }
    if (!sink.add_pose(std::move(*key), std::move(*value))) {
      return tl::make_unexpected(room_exhausted(cursor));
    }
  }
  return {};
}

// Fails with the inner record's frames already in place.
template <class Sink>
DecodeResult<void> read_chat_emote_hash(utils::ByteCursor& cursor, Sink& sink) {
  auto count = read_count(cursor);
  if (!count) {
    return tl::make_unexpected(std::move(count).error());
  }
  sink.reserve_emotes(*count);
  for (std::uint32_t i = 0; i < count->count; ++i) {
    auto key = read_padded_string(cursor, sink);
    if (!key) {
      return tl::make_unexpected(std::move(key).error());
    }
    auto data = read_emote_data(cursor, sink);
    if (!data) {
      return tl::make_unexpected(std::move(data).error());
    }
    if (!sink.add_emote(std::move(*key), std::move(data->first), std::move(data->second))) {
      return tl::make_unexpected(room_exhausted(cursor));
    }
  }
  return {};
}

// The whole table into the sink; returns its id. Whatever the sink holds
// after a failure is the caller's to drop: no partial table is returned.
template <class Sink>
DecodeResult<std::uint32_t> read_table(utils::ByteCursor& cursor, Sink& sink) {
  const std::uint64_t start = cursor.position();
  const auto fail = [&](DecodeError error, const FieldDecl& decl) {
    cursor.set_position(start);
    return tl::make_unexpected(with_frame(std::move(error), decl));
  };

  auto id = cursor.read_u32();
  if (!id) {
    return fail(std::move(id).error(), kTableId);
  }
  if (auto poses = read_chat_pose_hash(cursor, sink); !poses) {
    return fail(std::move(poses).error(), kTableChatPoseHash);
  }
  if (auto emotes = read_chat_emote_hash(cursor, sink); !emotes) {
    return fail(std::move(emotes).error(), kTableChatEmoteHash);
  }
  return id;
}

}  // namespace

DecodeResult<ChatEmoteData> ChatEmoteData::decode(utils::ByteCursor& cursor) {
  OwnedTexts owned;
  return read_emote_data(cursor, owned).map([](auto&& texts) {
    return ChatEmoteData{std::move(texts.first), std::move(texts.second)};
  });
}

DecodeResult<ChatPoseTable> ChatPoseTable::decode(utils::ByteCursor& cursor) {
  ChatPoseTable table{};
  TableSink sink{table};
  auto id = read_table(cursor, sink);
  if (!id) {
    return tl::make_unexpected(std::move(id).error());
  }
  table.id = *id;
  return table;
}

DecodeResult<EditableChatPoseTable> EditableChatPoseTable::read(
    std::span<const std::uint8_t> bytes) {
  utils::ByteCursor cursor{utils::ByteBuffer(bytes)};
  EditableChatPoseTable table;
  EditSink sink{table, cursor, {}};
  auto id = read_table(cursor, sink);
  if (!id) {
    return tl::make_unexpected(std::move(id).error());
  }
  table.id = *id;
  if (cursor.position() < bytes.size()) {
    const auto end = static_cast<std::size_t>(cursor.position());
    table.trailing.assign(bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end());
  }
  table.mark_repeated_keys();
  return table;
}

ChatPoseTableView::ChatPoseTableView() noexcept = default;
ChatPoseTableView::ChatPoseTableView(ChatPoseTableView&& other) noexcept = default;
ChatPoseTableView& ChatPoseTableView::operator=(ChatPoseTableView&& other) noexcept = default;
ChatPoseTableView::~ChatPoseTableView() = default;

std::span<const std::uint8_t> ChatPoseTableView::bytes() const& noexcept {
  return store ? store->file.buffer() : std::span<const std::uint8_t>();
}

namespace {

// Memory for the lists of a table of up to `poses` and `emotes` entries,
// and the converted texts, which are few.
std::size_t read_memory_size(std::size_t poses, std::size_t emotes, std::size_t file_size) {
  return poses * sizeof(ChatPoseTableView::PoseEntry) +
         emotes * sizeof(ChatPoseTableView::EmoteEntry) + file_size / 8;
}

}  // namespace

DecodeResult<ChatPoseTableView> ChatPoseTableView::decode(utils::ByteBuffer bytes) {
  // Every entry takes at least 4 bytes, and no map has more than 65,535.
  // The token count is known from the header; the pose count only once the
  // tokens are read, so room is made for as many as the bytes could hold.
  const std::size_t size = bytes.size();
  const std::size_t most = std::min<std::size_t>(size / 4 + 1, 0xFFFF);
  const std::size_t declared =
      size >= 6 ? std::size_t{bytes[4]} | std::size_t{bytes[5]} << 8U : std::size_t{0};
  const std::size_t tokens = std::min(most, declared);
  ChatPoseTableView view;
  view.store = std::make_unique<TableStore>(std::move(bytes), read_memory_size(tokens, most, size));
  ViewSink sink{view.store->memory, view.store->file, {}, 0, {}, 0};
  auto id = read_table(view.store->file, sink);
  if (!id) {
    return tl::make_unexpected(std::move(id).error());
  }
  view.id = *id;
  view.chat_pose_entries = sink.poses.first(sink.pose_count);
  view.chat_emote_entries = sink.emotes.first(sink.emote_count);
  return view;
}

ChatPoseTableView ChatPoseTableView::copy_of(const ChatPoseTable& table) {
  std::size_t text_bytes = 0;
  for (const auto& [token, pose] : table.chat_pose_hash) text_bytes += token.size() + pose.size();
  for (const auto& [pose, data] : table.chat_emote_hash) {
    text_bytes += pose.size() + data.my_emote.size() + data.other_emote.size();
  }
  const std::size_t poses = table.chat_pose_hash.size();
  const std::size_t emotes = table.chat_emote_hash.size();
  ChatPoseTableView view;
  view.id = table.id;
  view.store = std::make_unique<TableStore>(utils::ByteBuffer(),
                                            read_memory_size(poses, emotes, 0) + text_bytes);
  TableStore& store = *view.store;
  auto* const pose_entries = store.memory.allocate_array<PoseEntry>(poses);
  std::size_t i = 0;
  for (const auto& [token, pose] : table.chat_pose_hash) {
    std::construct_at(&pose_entries[i++], PoseEntry{store.keep(token), store.keep(pose)});
  }
  auto* const emote_entries = store.memory.allocate_array<EmoteEntry>(emotes);
  i = 0;
  for (const auto& [pose, data] : table.chat_emote_hash) {
    std::construct_at(&emote_entries[i++], EmoteEntry{store.keep(pose), store.keep(data.my_emote),
                                                      store.keep(data.other_emote)});
  }
  view.chat_pose_entries = {pose_entries, poses};
  view.chat_emote_entries = {emote_entries, emotes};
  return view;
}

}  // namespace brindlecot_dat::file_type::chat_pose_table
