// SPDX-License-Identifier: MIT
// The chat pose table as a value a program edits and writes back: every
// entry in the order the file holds it, repeated keys included, and every
// byte the decoder passes over, so that a table read and encoded unchanged
// gives the same bytes again.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brindlecot_dat/byte_buffer.hpp"
#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/export.hpp"

namespace brindlecot_dat::file_type::chat_pose_table {

// The padding bytes after a string as the file holds them: at most three.
// Held in place, not on the heap: a large table has a third of a million.
struct PaddingBytes {
  std::array<std::uint8_t, 3> bytes{};
  std::uint8_t size = 0;

  PaddingBytes() = default;
  // The first three of `b` at most.
  explicit PaddingBytes(std::span<const std::uint8_t> b) noexcept
      : size(static_cast<std::uint8_t>(std::min<std::size_t>(b.size(), 3))) {
    std::copy_n(b.begin(), size, bytes.begin());
  }
  PaddingBytes(std::initializer_list<std::uint8_t> b) noexcept
      : PaddingBytes(std::span<const std::uint8_t>(b.begin(), b.size())) {}

  std::span<const std::uint8_t> span() const noexcept { return {bytes.data(), size}; }
  bool empty() const noexcept { return size == 0; }
  void clear() noexcept { *this = PaddingBytes(); }
  friend bool operator==(const PaddingBytes& a, const PaddingBytes& b) noexcept {
    return std::equal(a.span().begin(), a.span().end(), b.span().begin(), b.span().end());
  }
};

// One string field: its text, and what the file holds for it that the text
// alone would not give back.
struct BRINDLECOT_DAT_EXPORT EditableString {
  // UTF-8, as the decoder gives it.
  std::string text;
  // The stored bytes, kept (not empty) when encoding the text afresh would
  // write others (a byte-order mark, UTF-16, bytes decoded to U+FFFD,
  // windows-1252 the encoder would write as UTF-8). Written only while they
  // still decode to `text`; otherwise the text is encoded afresh. Empty
  // bytes are never kept: they decode to the empty text, which encodes to
  // them.
  std::vector<std::uint8_t> stored;
  // The padding bytes after the string, kept when one of them is not zero.
  // Written only while the padding is that wide; otherwise zeros.
  PaddingBytes padding;

  EditableString() = default;
  // A text with nothing else kept: what a new or edited field is.
  EditableString(std::string t) : text(std::move(t)) {}  // NOLINT(google-explicit-constructor)

  friend bool operator==(const EditableString&, const EditableString&) = default;
};

struct BRINDLECOT_DAT_EXPORT EditablePoseEntry {
  EditableString token;
  EditableString pose;
  // A later entry of the list has the same token text, so the decoder drops
  // this one. Must say so exactly: encode() refuses a table where it does not.
  bool discarded = false;

  friend bool operator==(const EditablePoseEntry&, const EditablePoseEntry&) = default;
};

struct BRINDLECOT_DAT_EXPORT EditableEmoteEntry {
  EditableString pose;
  EditableString my_emote;
  EditableString other_emote;
  // As for EditablePoseEntry, by the pose text.
  bool discarded = false;

  friend bool operator==(const EditableEmoteEntry&, const EditableEmoteEntry&) = default;
};

// Why a table cannot be encoded, and where: the list and the entry's index
// in it (none for the table's own fields), and the field.
// Exported member by member: GCC takes no visibility after [[nodiscard]].
struct [[nodiscard]] EncodeError {
  enum class List { kTable, kChatPoseHash, kChatEmoteHash };
  List list = List::kTable;
  std::size_t index = 0;
  std::string field;
  std::string message;

  // The list's name as the table names it ("chat_pose_hash"), or "" for the
  // table itself.
  BRINDLECOT_DAT_EXPORT std::string_view list_name() const noexcept;
  friend bool operator==(const EncodeError&, const EncodeError&) = default;
};

template <class T>
using EncodeResult = Expected<T, EncodeError>;

struct BRINDLECOT_DAT_EXPORT EditableChatPoseTable {
  std::uint32_t id = 0;
  // The word after each list's count, which the decoder skips.
  std::uint16_t chat_pose_word = 0;
  std::uint16_t chat_emote_word = 0;
  std::vector<EditablePoseEntry> chat_pose_entries;
  std::vector<EditableEmoteEntry> chat_emote_entries;
  // The bytes after the last entry's padding, which the decoder ignores.
  std::vector<std::uint8_t> trailing;
  // How many bytes of the last string's padding the file lacks: it may end
  // right after the text. Applied while that padding is at least as wide,
  // and only when there are no trailing bytes and the last string is an
  // emote list's (a token list is followed by the emote list's count).
  std::uint8_t missing_padding = 0;

  // Reads the file's bytes from their start, failing exactly as
  // ChatPoseTable::decode does from a cursor at position 0.
  static DecodeResult<EditableChatPoseTable> read(std::span<const std::uint8_t> bytes);

  // The file's bytes. Fails, naming the entry and field, when a list has
  // more than 65,535 entries, a text is not UTF-8 or takes more than 65,535
  // bytes once encoded, or an entry's `discarded` does not say what the
  // decoder would do with it.
  EncodeResult<utils::ByteBuffer> encode() const;

  // Whether every entry's `discarded` says what the decoder does with it;
  // else the first entry whose mark is wrong, as encode() refuses it.
  EncodeResult<void> check_marks() const;

  // encode() without check_marks(), for a caller that proves the marks
  // another way: what the decoder makes of the bytes shows which entries
  // it keeps.
  EncodeResult<utils::ByteBuffer> encode_as_marked() const;

  // Sets every entry's `discarded` by the decoder's rule: true when a later
  // entry of its list has the same key text. For a program that means to
  // add a key the table holds already and let the later one win.
  void mark_repeated_keys();

  friend bool operator==(const EditableChatPoseTable&, const EditableChatPoseTable&) = default;
};

}  // namespace brindlecot_dat::file_type::chat_pose_table
