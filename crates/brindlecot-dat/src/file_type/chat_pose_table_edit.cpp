// SPDX-License-Identifier: MIT
// The encoder of the chat pose table: the layout the decoder reads (see
// chat_pose_table.cpp), written from the editable value. What the value kept
// of the file (stored bytes, padding, skipped words, the bytes after the
// table, a cut end) is written back while it still fits the texts, so that
// a table read and encoded unchanged is the same bytes, and an edit changes
// only the string edited and the positions after it.
#include "brindlecot_dat/file_type/chat_pose_table_edit.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "brindlecot_dat/client_text.hpp"
#include "brindlecot_dat/utf8.hpp"
#include "key_index.hpp"

namespace brindlecot_dat::file_type::chat_pose_table {
namespace {

// Both counts and every length prefix are 16 bits wide.
constexpr std::size_t kMaxCount = std::numeric_limits<std::uint16_t>::max();
constexpr std::size_t kMaxStringBytes = std::numeric_limits<std::uint16_t>::max();

using List = EncodeError::List;

tl::unexpected<EncodeError> failure(List list, std::size_t index, std::string_view field,
                                    std::string message) {
  return tl::make_unexpected(EncodeError{list, index, std::string(field), std::move(message)});
}

std::string_view name_of(List list) noexcept {
  switch (list) {
    case List::kTable:
      return "";
    case List::kChatPoseHash:
      return "chat_pose_hash";
    case List::kChatEmoteHash:
      return "chat_emote_hash";
  }
  return "";
}

// For each entry of a list, the index of the last entry with the same key,
// the one the decoder keeps, or none when that is the entry itself: an
// entry with one is what the decoder discards. By sorting the entry numbers
// by key, which no choice of keys can slow down.
template <class Entries, class Key>
std::vector<std::optional<std::size_t>> later_repeats_sorted(const Entries& entries, Key key) {
  std::vector<std::uint32_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    const int by_key = key(entries[x]).compare(key(entries[y]));
    return by_key != 0 ? by_key < 0 : x < y;
  });
  std::vector<std::optional<std::size_t>> later(entries.size());
  for (std::size_t run = 0; run < order.size();) {
    std::size_t end = run + 1;
    while (end < order.size() && key(entries[order[end]]) == key(entries[order[run]])) ++end;
    // Within a run the numbers ascend: the last is the entry kept.
    for (std::size_t k = run; k + 1 < end; ++k) later[order[k]] = order[end - 1];
    run = end;
  }
  return later;
}

// The same, by a hash table of the keys: several times faster on any real
// list; keys made to collide exhaust its steps, and are sorted instead.
template <class Entries, class Key>
std::vector<std::optional<std::size_t>> later_repeats(const Entries& entries, Key key) {
  std::vector<std::optional<std::size_t>> later(entries.size());
  KeyIndex last(entries.size());
  const auto key_of = [&](std::uint32_t n) { return key(entries[n]); };
  // From the end, so that the number held for a key is its last entry.
  for (std::size_t i = entries.size(); i-- > 0;) {
    const auto found = last.find_or_add(key(entries[i]), static_cast<std::uint32_t>(i), key_of);
    if (found.out_of_steps) return later_repeats_sorted(entries, key);
    if (found.held) later[i] = *found.held;
  }
  return later;
}

// Every entry's mark must say what the decoder does with it, so that a key
// added twice by mistake is never silently dropped.
template <class Entries, class Key>
EncodeResult<void> check_list_marks(const Entries& entries, List list, std::string_view key_field,
                                    Key key) {
  const auto later = later_repeats(entries, key);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (later[i] && !entries[i].discarded) {
      return failure(list, i, "discarded",
                     fmt::format("the {} '{}' comes again in {}[{}], which the decoder keeps "
                                 "instead; mark this entry discarded or remove one of them",
                                 key_field, key(entries[i]), name_of(list), *later[i]));
    }
    if (!later[i] && entries[i].discarded) {
      return failure(list, i, "discarded",
                     fmt::format("marked discarded, but no later entry has the {} '{}', so the "
                                 "decoder keeps it",
                                 key_field, key(entries[i])));
    }
  }
  return {};
}

// Whether each list fits its 16-bit count.
EncodeResult<void> check_counts(const EditableChatPoseTable& t) {
  if (t.chat_pose_entries.size() > kMaxCount) {
    return failure(
        List::kChatPoseHash, kMaxCount, "",
        fmt::format("{} entries, more than a list holds (65,535)", t.chat_pose_entries.size()));
  }
  if (t.chat_emote_entries.size() > kMaxCount) {
    return failure(
        List::kChatEmoteHash, kMaxCount, "",
        fmt::format("{} entries, more than a list holds (65,535)", t.chat_emote_entries.size()));
  }
  return {};
}

// The key of each list's entries.
std::string_view token_of(const EditablePoseEntry& e) { return e.token.text; }
std::string_view pose_of(const EditableEmoteEntry& e) { return e.pose.text; }

// Writes into room made once for the most the table can take, so that no
// byte moves; the room is touched only where the table's bytes go.
class Encoder {
 public:
  Encoder(const EditableChatPoseTable& table, std::size_t strings, std::size_t most)
      : table_(table), strings_left_(strings), out_(utils::ByteBuffer::uninitialized(most)) {}

  // The bytes written.
  utils::ByteBuffer finish() && {
    out_.truncate(at_);
    return std::move(out_);
  }

  void u16(std::uint16_t v) {
    out_.data()[at_++] = static_cast<std::uint8_t>(v & 0xFFU);
    out_.data()[at_++] = static_cast<std::uint8_t>(v >> 8U);
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v & 0xFFFFU));
    u16(static_cast<std::uint16_t>(v >> 16U));
  }
  void bytes(std::span<const std::uint8_t> b) {
    if (b.empty()) return;
    std::memcpy(out_.data() + at_, b.data(), b.size());
    at_ += b.size();
  }

  // One string field: its prefix, its bytes, its padding. False when it
  // cannot be encoded, the reason then in failure().
  bool string(const EditableString& s, List list, std::size_t index, std::string_view field) {
    const bool ascii = utils::is_ascii(s.text);
    if (const auto bad = ascii ? std::nullopt : utils::validate_utf8(s.text)) {
      return fail(list, index, field, fmt::format("the text is not UTF-8: {}", bad->description()));
    }
    std::span<const std::uint8_t> stored;
    // The stored bytes while they still give the text; else the text afresh,
    // which for ASCII is the text itself.
    if (!s.stored.empty() && s.stored.size() <= kMaxStringBytes &&
        utils::decode_client_text(s.stored) == s.text) {
      stored = s.stored;
    } else if (ascii) {
      stored = {reinterpret_cast<const std::uint8_t*>(s.text.data()), s.text.size()};
    } else {
      fresh_.clear();
      utils::append_client_text(fresh_, s.text);
      stored = fresh_;
    }
    if (stored.size() > kMaxStringBytes) {
      return fail(
          list, index, field,
          fmt::format("{} bytes once encoded, more than a string holds (65,535)", stored.size()));
    }
    std::uint8_t* const out = out_.data() + at_;
    out[0] = static_cast<std::uint8_t>(stored.size() & 0xFFU);
    out[1] = static_cast<std::uint8_t>(stored.size() >> 8U);
    if (!stored.empty()) std::memcpy(out + 2, stored.data(), stored.size());
    at_ += 2 + stored.size();

    std::size_t width = (4 - at_ % 4) % 4;
    const bool last = --strings_left_ == 0;
    // A file that ends inside its last padding ends there again, while that
    // padding is wide enough. Only an emote string can end a file: after
    // the last token's pose come the emote list's count and word.
    if (last && !table_.chat_emote_entries.empty() && table_.trailing.empty() &&
        table_.missing_padding > 0 && table_.missing_padding <= width) {
      width -= table_.missing_padding;
    }
    // Zeros as wide as any padding, within the room each string was given;
    // kept bytes over them.
    std::uint8_t* const pad = out_.data() + at_;
    pad[0] = 0;
    pad[1] = 0;
    pad[2] = 0;
    if (s.padding.size == width && width > 0) std::memcpy(pad, s.padding.span().data(), width);
    at_ += width;
    return true;
  }

  // Why the last string() failed.
  EncodeError failure() && { return std::move(*failure_); }

 private:
  const EditableChatPoseTable& table_;
  std::size_t strings_left_;
  utils::ByteBuffer out_;
  std::size_t at_ = 0;
  // A text that has to be converted, converted.
  std::vector<std::uint8_t> fresh_;
  std::optional<EncodeError> failure_;

  bool fail(List list, std::size_t index, std::string_view field, std::string message) {
    failure_ = EncodeError{list, index, std::string(field), std::move(message)};
    return false;
  }
};

}  // namespace

std::string_view EncodeError::list_name() const noexcept { return name_of(list); }

void EditableChatPoseTable::mark_repeated_keys() {
  const auto token_repeats = later_repeats(chat_pose_entries, token_of);
  for (std::size_t i = 0; i < chat_pose_entries.size(); ++i) {
    chat_pose_entries[i].discarded = token_repeats[i].has_value();
  }
  const auto pose_repeats = later_repeats(chat_emote_entries, pose_of);
  for (std::size_t i = 0; i < chat_emote_entries.size(); ++i) {
    chat_emote_entries[i].discarded = pose_repeats[i].has_value();
  }
}

EncodeResult<void> EditableChatPoseTable::check_marks() const {
  if (auto marks = check_list_marks(chat_pose_entries, List::kChatPoseHash, "token", token_of);
      !marks) {
    return marks;
  }
  return check_list_marks(chat_emote_entries, List::kChatEmoteHash, "pose", pose_of);
}

EncodeResult<utils::ByteBuffer> EditableChatPoseTable::encode() const {
  if (auto counts = check_counts(*this); !counts) return tl::make_unexpected(counts.error());
  if (auto marks = check_marks(); !marks) return tl::make_unexpected(std::move(marks).error());
  return encode_as_marked();
}

EncodeResult<utils::ByteBuffer> EditableChatPoseTable::encode_as_marked() const {
  if (auto counts = check_counts(*this); !counts) return tl::make_unexpected(counts.error());
  const std::size_t strings = 2 * chat_pose_entries.size() + 3 * chat_emote_entries.size();
  // Room for the most each string can take: its prefix, its stored bytes or
  // its text with a mark (a text's windows-1252 is never longer than its
  // UTF-8), its padding.
  std::size_t most = 12 + trailing.size();
  const auto room = [&most](const EditableString& s) {
    most += 2 + std::max(s.text.size() + 3, s.stored.size()) + 3;
  };
  for (const auto& e : chat_pose_entries) {
    room(e.token);
    room(e.pose);
  }
  for (const auto& e : chat_emote_entries) {
    room(e.pose);
    room(e.my_emote);
    room(e.other_emote);
  }
  Encoder enc(*this, strings, most);
  enc.u32(id);
  enc.u16(static_cast<std::uint16_t>(chat_pose_entries.size()));
  enc.u16(chat_pose_word);
  for (std::size_t i = 0; i < chat_pose_entries.size(); ++i) {
    const EditablePoseEntry& e = chat_pose_entries[i];
    if (!enc.string(e.token, List::kChatPoseHash, i, "token"))
      return tl::make_unexpected(std::move(enc).failure());
    if (!enc.string(e.pose, List::kChatPoseHash, i, "pose"))
      return tl::make_unexpected(std::move(enc).failure());
  }
  enc.u16(static_cast<std::uint16_t>(chat_emote_entries.size()));
  enc.u16(chat_emote_word);
  for (std::size_t i = 0; i < chat_emote_entries.size(); ++i) {
    const EditableEmoteEntry& e = chat_emote_entries[i];
    if (!enc.string(e.pose, List::kChatEmoteHash, i, "pose"))
      return tl::make_unexpected(std::move(enc).failure());
    if (!enc.string(e.my_emote, List::kChatEmoteHash, i, "my_emote"))
      return tl::make_unexpected(std::move(enc).failure());
    if (!enc.string(e.other_emote, List::kChatEmoteHash, i, "other_emote"))
      return tl::make_unexpected(std::move(enc).failure());
  }
  enc.bytes(trailing);
  return std::move(enc).finish();
}

}  // namespace brindlecot_dat::file_type::chat_pose_table
