// SPDX-License-Identifier: MIT
// The chat pose table's document, written and read.
//
//   {
//     "format": "brindlecot chat pose table",
//     "version": 1,
//     "id": 234881031,
//     "chat_pose_hash": [
//       {"token": "wave", "pose": "Wave"},
//       {"token": "café", "pose": "Toast", "token_bytes": "efbbbf636166c3a9"}
//     ],
//     "chat_emote_hash": [
//       {"pose": "Wave", "my_emote": "You wave.", "other_emote": "waves."}
//     ]
//   }
//
// Besides those, only what the file holds beyond its texts, each member only
// when there is something to keep: "chat_pose_word" and "chat_emote_word"
// (the words the decoder skips), "trailing" (the bytes after the table) and
// "missing_padding" on the document; FIELD_bytes (the stored bytes),
// FIELD_padding (padding that is not zero) and "discarded" on an entry.
// Bytes are lower-case hexadecimal.
//
// The reader is written here rather than taken from a JSON library: it
// reads the document straight into the table, knows the line of every
// value, and is several times faster than a general parser, which on the
// largest table costs more than the whole catalog listing.
#include "brindlecot_dat/file_type/chat_pose_document.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "brindlecot_dat/json_text.hpp"
#include "brindlecot_dat/utf8.hpp"

namespace brindlecot_dat::file_type::chat_pose_table {
namespace {

using namespace std::string_view_literals;

constexpr char kHex[] = "0123456789abcdef";

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
  out += '"';
  for (const std::uint8_t b : bytes) {
    out += kHex[b >> 4U];
    out += kHex[b & 0xFU];
  }
  out += '"';
}

// What the file keeps beside a field's text: its stored bytes and padding.
void append_kept(std::string& out, std::string_view name, const EditableString& s) {
  if (!s.stored.empty()) {
    out.append(", \""sv).append(name).append("_bytes\": "sv);
    append_hex(out, s.stored);
  }
  if (!s.padding.empty()) {
    out.append(", \""sv).append(name).append("_padding\": "sv);
    append_hex(out, s.padding.span());
  }
}

bool keeps_anything(const EditableString& s) { return !s.stored.empty() || !s.padding.empty(); }

}  // namespace

std::string DocumentError::display() const {
  if (field.empty()) return fmt::format("line {}: {}", line, message);
  return fmt::format("line {}: {}: {}", line, field, message);
}

std::string to_document(const EditableChatPoseTable& table, bool terminal) {
  // Sized once: the texts, the members around them, and room for escapes
  // and kept bytes, which are rare.
  std::size_t size = 256 + table.trailing.size() * 2;
  for (const auto& e : table.chat_pose_entries) {
    size += 36 + e.token.text.size() + e.pose.text.size();
  }
  for (const auto& e : table.chat_emote_entries) {
    size += 58 + e.pose.text.size() + e.my_emote.text.size() + e.other_emote.text.size();
  }
  std::string out;
  out.reserve(size + size / 16);
  out.append("{\n  \"format\": "sv);
  utils::append_json_string(out, kDocumentFormat);
  fmt::format_to(std::back_inserter(out), ",\n  \"version\": {},\n  \"id\": {},\n",
                 kDocumentVersion, table.id);
  if (table.chat_pose_word != 0) {
    fmt::format_to(std::back_inserter(out), "  \"chat_pose_word\": {},\n", table.chat_pose_word);
  }
  out.append("  \"chat_pose_hash\": ["sv);
  for (std::size_t i = 0; i < table.chat_pose_entries.size(); ++i) {
    const EditablePoseEntry& e = table.chat_pose_entries[i];
    out.append(i == 0 ? "\n    {\"token\": "sv : ",\n    {\"token\": "sv);
    utils::append_json_string(out, e.token.text, terminal);
    out.append(", \"pose\": "sv);
    utils::append_json_string(out, e.pose.text, terminal);
    if (keeps_anything(e.token) || keeps_anything(e.pose)) {
      append_kept(out, "token", e.token);
      append_kept(out, "pose", e.pose);
    }
    if (e.discarded) out.append(", \"discarded\": true"sv);
    out += '}';
  }
  out.append(table.chat_pose_entries.empty() ? "],\n"sv : "\n  ],\n"sv);
  if (table.chat_emote_word != 0) {
    fmt::format_to(std::back_inserter(out), "  \"chat_emote_word\": {},\n", table.chat_emote_word);
  }
  out.append("  \"chat_emote_hash\": ["sv);
  for (std::size_t i = 0; i < table.chat_emote_entries.size(); ++i) {
    const EditableEmoteEntry& e = table.chat_emote_entries[i];
    out.append(i == 0 ? "\n    {\"pose\": "sv : ",\n    {\"pose\": "sv);
    utils::append_json_string(out, e.pose.text, terminal);
    out.append(", \"my_emote\": "sv);
    utils::append_json_string(out, e.my_emote.text, terminal);
    out.append(", \"other_emote\": "sv);
    utils::append_json_string(out, e.other_emote.text, terminal);
    if (keeps_anything(e.pose) || keeps_anything(e.my_emote) || keeps_anything(e.other_emote)) {
      append_kept(out, "pose", e.pose);
      append_kept(out, "my_emote", e.my_emote);
      append_kept(out, "other_emote", e.other_emote);
    }
    if (e.discarded) out.append(", \"discarded\": true"sv);
    out += '}';
  }
  out.append(table.chat_emote_entries.empty() ? "]"sv : "\n  ]"sv);
  if (!table.trailing.empty()) {
    out.append(",\n  \"trailing\": "sv);
    append_hex(out, table.trailing);
  }
  if (table.missing_padding != 0) {
    fmt::format_to(std::back_inserter(out), ",\n  \"missing_padding\": {}", table.missing_padding);
  }
  out.append("\n}\n"sv);
  return out;
}

namespace {

// A failure of the reader, thrown to read_document, which returns it: the
// reader stops at the first fault, wherever it is.
struct Refusal {
  DocumentError error;
};

enum class Kind { kObject, kArray, kString, kNumber, kBool, kNull, kNone };

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::kObject:
      return "an object";
    case Kind::kArray:
      return "an array";
    case Kind::kString:
      return "text";
    case Kind::kNumber:
      return "a number";
    case Kind::kBool:
      return "true or false";
    case Kind::kNull:
      return "null";
    case Kind::kNone:
      return "no value";
  }
  return "no value";
}

// Which fields of a record were given, so that one given twice is refused.
class Seen {
 public:
  // False when the field was given already.
  bool first(std::size_t field) {
    const bool fresh = !seen_[field];
    seen_[field] = true;
    return fresh;
  }
  bool has(std::size_t field) const { return seen_[field]; }

 private:
  std::array<bool, 16> seen_{};
};

// Where a value stands, as a refusal names it: a field of the document
// ("id"), a list's entry ("chat_pose_hash[3]") or an entry's field
// ("chat_pose_hash[3].token"). Made into text only for a refusal: the
// largest table has a third of a million fields.
struct Where {
  std::string_view list;  // empty: a field of the document
  std::size_t index = 0;
  std::string_view field;  // empty: the entry itself

  std::string text() const {
    if (list.empty()) return std::string(field);
    if (field.empty()) return fmt::format("{}[{}]", list, index);
    return fmt::format("{}[{}].{}", list, index, field);
  }
  Where with_field(std::string_view name) const { return {list, index, name}; }
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  ChatPoseDocument document() {
    // A byte-order mark, which some editors write, is no part of the JSON.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    reserve_entries();
    skip_space();
    if (peek_kind() != Kind::kObject) fail_here({}, "expected a JSON object");
    read_root();
    skip_space();
    if (pos_ < text_.size()) fail_here({}, "more after the end of the document");
    return std::move(doc_);
  }

 private:
  enum RootField : std::size_t {
    kFormat,
    kVersion,
    kId,
    kChatPoseWord,
    kChatPoseHash,
    kChatEmoteWord,
    kChatEmoteHash,
    kTrailing,
    kMissingPadding
  };
  static constexpr std::array<std::string_view, 9> kRootNames = {
      "format",          "version",         "id",       "chat_pose_word", "chat_pose_hash",
      "chat_emote_word", "chat_emote_hash", "trailing", "missing_padding"};

  // Every entry is an object, so the objects in the text bound both lists:
  // room made once rather than grown, which would hold two copies at a time.
  void reserve_entries() {
    std::size_t objects = 0;
    for (const char* at = text_.data(); at != nullptr; ++objects) {
      const auto left = static_cast<std::size_t>(text_.data() + text_.size() - at);
      at = static_cast<const char*>(std::memchr(at, '{', left));
      if (at != nullptr) ++at;
    }
    const std::size_t most = std::min<std::size_t>(objects, 0x10000);
    doc_.table.chat_pose_entries.reserve(most);
    doc_.chat_pose_lines.reserve(most);
    doc_.table.chat_emote_entries.reserve(most);
    doc_.chat_emote_lines.reserve(most);
  }

  void read_root() {
    Seen seen;
    const std::size_t line = line_;
    read_object({}, [&](std::string_view key, std::size_t key_line) {
      const auto* const at = std::find(kRootNames.begin(), kRootNames.end(), key);
      if (at == kRootNames.end()) fail(key_line, Where{{}, 0, key}, "unknown field");
      const auto which = static_cast<std::size_t>(at - kRootNames.begin());
      const Where where{{}, 0, *at};
      if (!seen.first(which)) fail(key_line, where, "given twice");
      switch (which) {
        case kFormat: {
          const std::size_t value_line = line_;
          std::string format;
          read_string_into(where, format);
          if (format != kDocumentFormat) {
            fail(value_line, where, fmt::format("expected \"{}\"", kDocumentFormat));
          }
          break;
        }
        case kVersion: {
          const std::size_t value_line = line_;
          const std::uint64_t version = read_number(where, 0xFFFFFFFFU);
          if (version != kDocumentVersion) {
            fail(value_line, where,
                 fmt::format("{} is not a version this reader knows; it reads version {}", version,
                             kDocumentVersion));
          }
          break;
        }
        case kId:
          doc_.table.id = static_cast<std::uint32_t>(read_number(where, 0xFFFFFFFFU));
          break;
        case kChatPoseWord:
          doc_.table.chat_pose_word = static_cast<std::uint16_t>(read_number(where, 0xFFFF));
          break;
        case kChatEmoteWord:
          doc_.table.chat_emote_word = static_cast<std::uint16_t>(read_number(where, 0xFFFF));
          break;
        case kChatPoseHash:
          read_list(where, [this](const Where& entry) { read_pose_entry(entry); });
          break;
        case kChatEmoteHash:
          read_list(where, [this](const Where& entry) { read_emote_entry(entry); });
          break;
        case kTrailing:
          doc_.table.trailing = read_hex(where, std::nullopt);
          break;
        case kMissingPadding:
          doc_.table.missing_padding = static_cast<std::uint8_t>(read_number(where, 3));
          missing_padding_line_ = key_line;
          break;
        default:
          break;
      }
    });
    for (const auto& [field, name] :
         {std::pair{kFormat, "format"}, std::pair{kVersion, "version"}, std::pair{kId, "id"},
          std::pair{kChatPoseHash, "chat_pose_hash"},
          std::pair{kChatEmoteHash, "chat_emote_hash"}}) {
      if (!seen.has(field)) fail(line, {}, fmt::format("no \"{}\"", name));
    }
    if (doc_.table.missing_padding != 0 && !doc_.table.trailing.empty()) {
      fail(missing_padding_line_, Where{{}, 0, "missing_padding"},
           "a file with trailing bytes lacks no padding; give one of the two");
    }
    // The emote list's count follows the last token: only an emote text can
    // end the file.
    if (doc_.table.missing_padding != 0 && doc_.table.chat_emote_entries.empty()) {
      fail(missing_padding_line_, Where{{}, 0, "missing_padding"},
           "only a file that ends with an emote text can lack padding, and chat_emote_hash is "
           "empty");
    }
  }

  // One string field of an entry, and its two kept members.
  struct FieldSlots {
    std::string_view name;
    EditableString* value;
  };

  // The members of an entry object: its string fields (each with NAME_bytes
  // and NAME_padding) and "discarded".
  template <std::size_t N>
  void read_entry(const Where& entry, const std::array<FieldSlots, N>& fields, bool& discarded) {
    Seen seen;
    const std::size_t line = line_;
    read_object(entry, [&](std::string_view key, std::size_t key_line) {
      const Where where = entry.with_field(key);
      if (key == "discarded") {
        if (!seen.first(3 * N)) fail(key_line, where, "given twice");
        discarded = read_bool(where);
        return;
      }
      for (std::size_t f = 0; f < N; ++f) {
        const std::string_view name = fields[f].name;
        if (key.substr(0, name.size()) != name) continue;
        const std::string_view rest = key.substr(name.size());
        std::size_t slot = 0;
        if (rest.empty()) {
          slot = 3 * f;
        } else if (rest == "_bytes") {
          slot = 3 * f + 1;
        } else if (rest == "_padding") {
          slot = 3 * f + 2;
        } else {
          continue;
        }
        if (!seen.first(slot)) fail(key_line, where, "given twice");
        EditableString& s = *fields[f].value;
        if (slot % 3 == 0) {
          read_string_into(where, s.text);
        } else if (slot % 3 == 1) {
          s.stored = read_hex(where, 0xFFFF);
        } else {
          s.padding = PaddingBytes(read_hex(where, 3));
        }
        return;
      }
      fail(key_line, where, "unknown field");
    });
    for (std::size_t f = 0; f < N; ++f) {
      if (!seen.has(3 * f)) fail(line, entry, fmt::format("no \"{}\"", fields[f].name));
    }
  }

  // Whether the text at the cursor starts with `literal`; the cursor moves
  // past it when it does.
  bool skip_literal(std::string_view literal) {
    if (text_.size() - pos_ < literal.size() ||
        std::memcmp(text_.data() + pos_, literal.data(), literal.size()) != 0) {
      return false;
    }
    pos_ += literal.size();
    return true;
  }

  // An entry as the writer writes one with nothing kept, such as
  // {"token": "wave", "pose": "Wave"}, in one pass: the fields in their
  // order, their texts without an escape. False, with nothing read, for
  // anything else, which the general reader then takes from the start: it
  // gives every refusal, so both read every entry alike.
  template <std::size_t N>
  bool read_entry_as_written(const std::array<FieldSlots, N>& fields,
                             const std::array<std::string_view, N>& openings) {
    const std::size_t start = pos_;
    std::array<std::string_view, N> texts;
    for (std::size_t f = 0; f < N; ++f) {
      if (!skip_literal(openings[f])) {
        pos_ = start;
        return false;
      }
      std::size_t end = ascii_text_end(pos_);
      if (end >= text_.size() || text_[end] != '"') {
        // Not ASCII to its end: up to its quote, with no escape or control
        // and valid UTF-8.
        const void* quote = std::memchr(text_.data() + pos_, '"', text_.size() - pos_);
        bool high = false;
        end = quote == nullptr
                  ? pos_
                  : static_cast<std::size_t>(static_cast<const char*>(quote) - text_.data());
        if (quote == nullptr || !plain_run(text_.data() + pos_, end - pos_, high) ||
            (high && utils::validate_utf8(text_.substr(pos_, end - pos_)))) {
          pos_ = start;
          return false;
        }
      }
      texts[f] = text_.substr(pos_, end - pos_);
      pos_ = end + 1;
    }
    if (!skip_literal("}")) {
      pos_ = start;
      return false;
    }
    // Made, not assigned: the general assignment costs more than the copy.
    for (std::size_t f = 0; f < N; ++f) fields[f].value->text = std::string(texts[f]);
    return true;
  }

  void read_pose_entry(const Where& entry) {
    doc_.chat_pose_lines.push_back(line_);
    EditablePoseEntry& e = doc_.table.chat_pose_entries.emplace_back();
    const std::array<FieldSlots, 2> fields{FieldSlots{"token", &e.token},
                                           FieldSlots{"pose", &e.pose}};
    if (read_entry_as_written<2>(fields, {R"({"token": ")", R"(, "pose": ")"})) return;
    read_entry<2>(entry, fields, e.discarded);
  }

  void read_emote_entry(const Where& entry) {
    doc_.chat_emote_lines.push_back(line_);
    EditableEmoteEntry& e = doc_.table.chat_emote_entries.emplace_back();
    const std::array<FieldSlots, 3> fields{FieldSlots{"pose", &e.pose},
                                           FieldSlots{"my_emote", &e.my_emote},
                                           FieldSlots{"other_emote", &e.other_emote}};
    if (read_entry_as_written<3>(
            fields, {R"({"pose": ")", R"(, "my_emote": ")", R"(, "other_emote": ")"})) {
      return;
    }
    read_entry<3>(entry, fields, e.discarded);
  }

  // An array of entry objects; `entry` reads one at the cursor.
  template <class Entry>
  void read_list(const Where& list, Entry entry) {
    expect_kind(list, Kind::kArray);
    ++pos_;
    skip_space();
    if (take(']')) return;
    for (std::size_t i = 0;; ++i) {
      const Where at{list.field, i, {}};
      skip_space();
      expect_kind(at, Kind::kObject);
      entry(at);
      skip_space();
      if (take(']')) return;
      if (!take(',')) fail_here(list, "expected ',' or ']' after an entry");
    }
  }

  // An object whose members `member` reads, called with each key and the
  // line it is on; the cursor then stands at its value.
  template <class Member>
  void read_object(const Where& where, Member member) {
    ++pos_;  // the '{' that peek_kind found
    skip_space();
    if (take('}')) return;
    for (;;) {
      skip_space();
      if (peek() != '"') fail_here(where, "expected a field name in double quotes");
      const std::size_t key_line = line_;
      const std::string_view key = read_key(where);
      skip_space();
      if (!take(':')) fail_here(where.with_field(key), "expected ':' after the field name");
      skip_space();
      member(key, key_line);
      skip_space();
      if (take('}')) return;
      if (!take(',')) fail_here(where, "expected ',' or '}' after a field");
    }
  }

  // A field name: a view of the text itself when it holds no escape, else
  // of a copy decoded into key_, valid until the next key.
  std::string_view read_key(const Where& where) {
    const std::size_t start = pos_ + 1;
    const std::size_t end = ascii_text_end(start);
    if (end < text_.size() && text_[end] == '"') {
      pos_ = end + 1;
      return text_.substr(start, end - start);
    }
    key_.clear();
    read_string_into(where, key_);
    return key_;
  }

  // The position of the first byte from `from` that is a quote, a
  // backslash, a control or not ASCII (the text's size when there is
  // none): where a plain text ends, or where it needs a closer look. Eight
  // bytes at a time: of the bytes a word flags, the first is exact.
  std::size_t ascii_text_end(std::size_t from) const noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const char* const p = text_.data();
    std::size_t at = from;
    if constexpr (std::endian::native == std::endian::little) {
      for (; at + 8 <= text_.size(); at += 8) {
        std::uint64_t v = 0;
        std::memcpy(&v, p + at, 8);
        const std::uint64_t q = v ^ (kOnes * '"');
        const std::uint64_t b = v ^ (kOnes * '\\');
        const std::uint64_t flagged =
            ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((v - kOnes * 0x20) & ~v) | v;
        if ((flagged & kHighs) != 0) {
          return at + static_cast<std::size_t>(std::countr_zero(flagged & kHighs)) / 8;
        }
      }
    }
    for (; at < text_.size(); ++at) {
      const auto c = static_cast<unsigned char>(p[at]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    }
    return at;
  }

  // Whether `n` bytes at `p` hold no backslash or control, and whether any
  // is part of a multi-byte character: eight at a time, the last word
  // overlapping the one before.
  static bool plain_run(const char* p, std::size_t n, bool& high) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    if (n < 8) {
      bool plain = true;
      for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        plain = plain && c != '\\' && c >= 0x20;
        high = high || c >= 0x80;
      }
      return plain;
    }
    std::uint64_t flagged = 0;
    std::uint64_t highs = 0;
    const auto take = [&](const char* at) {
      std::uint64_t v = 0;
      std::memcpy(&v, at, 8);
      const std::uint64_t b = v ^ (kOnes * '\\');
      // A backslash (a zero byte of b), or a byte below 0x20; both tests
      // are exact for whether any byte is one.
      flagged |= ((b - kOnes) & ~b & kHighs) | ((v - kOnes * 0x20) & ~v & kHighs);
      highs |= v;
    };
    for (std::size_t i = 0; i + 8 <= n; i += 8) take(p + i);
    take(p + n - 8);
    high = high || (highs & kHighs) != 0;
    return flagged == 0;
  }

  void read_string_into(const Where& where, std::string& out) {
    expect_kind(where, Kind::kString);
    ++pos_;
    const std::size_t out_start = out.size();
    // Most texts hold no escape: up to the closing quote in one step.
    if (const void* quote = std::memchr(text_.data() + pos_, '"', text_.size() - pos_)) {
      const auto end = static_cast<std::size_t>(static_cast<const char*>(quote) - text_.data());
      bool high = false;
      if (plain_run(text_.data() + pos_, end - pos_, high)) {
        const std::string_view piece = text_.substr(pos_, end - pos_);
        if (high) {
          if (auto bad = utils::validate_utf8(piece)) {
            fail(line_, where, fmt::format("the document is not UTF-8: {}", bad->description()));
          }
        }
        out += piece;
        pos_ = end + 1;
        return;
      }
    }
    for (;;) {
      // A run without quote, backslash or control, copied whole. Only texts
      // with an escape (or faults) come here, so a byte at a time will do.
      const std::size_t run = pos_;
      bool high = false;
      while (pos_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        high |= c >= 0x80;
        ++pos_;
      }
      const std::string_view piece = text_.substr(run, pos_ - run);
      if (high) {
        if (auto bad = utils::validate_utf8(piece)) {
          // Counted from the start of the text, not of this run: escapes
          // before it end earlier runs.
          bad->valid_up_to += out.size() - out_start;
          fail(line_, where, fmt::format("the document is not UTF-8: {}", bad->description()));
        }
      }
      out += piece;
      if (pos_ >= text_.size()) fail_here(where, "the text has no closing quote");
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return;
      }
      if (c != '\\') {
        fail_here(where, c == '\n' ? "a line break inside a text; write it as \\n"
                                   : "a control character inside a text; write it as \\u00XX");
      }
      ++pos_;
      if (pos_ >= text_.size()) fail_here(where, "the text has no closing quote");
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          utils::append_utf8(out, read_escaped_code_point(where));
          break;
        default:
          fail_here(where, fmt::format("\\{} is no JSON escape", e));
      }
    }
  }

  // After "\u": four hex digits, and a second escape for a pair.
  char32_t read_escaped_code_point(const Where& where) {
    const std::uint32_t unit = read_hex4(where);
    const auto lone = [&] {
      fail(line_, where, fmt::format("a lone surrogate \\u{:04x} is no character", unit));
    };
    if (unit >= 0xDC00 && unit <= 0xDFFF) lone();
    if (unit < 0xD800 || unit > 0xDBFF) return unit;
    if (text_.substr(pos_, 2) != "\\u") lone();
    pos_ += 2;
    const std::uint32_t low = read_hex4(where);
    if (low < 0xDC00 || low > 0xDFFF) lone();
    return 0x10000 + ((unit - 0xD800) << 10U) + (low - 0xDC00);
  }

  std::uint32_t read_hex4(const Where& where) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const auto d = pos_ < text_.size() ? hex_value(text_[pos_]) : std::nullopt;
      if (!d) fail_here(where, "\\u needs four hexadecimal digits");
      v = v << 4U | *d;
      ++pos_;
    }
    return v;
  }

  static std::optional<std::uint32_t> hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
    return std::nullopt;
  }

  // Bytes written as hexadecimal text, at most `most` of them.
  std::vector<std::uint8_t> read_hex(const Where& where, std::optional<std::size_t> most) {
    const std::size_t line = line_;
    std::string s;
    read_string_into(where, s);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(s.size() / 2);
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
      const auto hi = hex_value(s[i]);
      const auto lo = hex_value(s[i + 1]);
      if (!hi || !lo) break;
      bytes.push_back(static_cast<std::uint8_t>(*hi << 4U | *lo));
    }
    if (bytes.size() * 2 != s.size()) {
      fail(line, where, "expected bytes as pairs of hexadecimal digits, such as \"00ff\"");
    }
    if (most && bytes.size() > *most) {
      fail(line, where, fmt::format("{} bytes, more than the {} it can hold", bytes.size(), *most));
    }
    return bytes;
  }

  // A whole number from 0 to `max`, written as JSON writes one.
  std::uint64_t read_number(const Where& where, std::uint64_t max) {
    const std::size_t line = line_;
    expect_kind(where, Kind::kNumber);
    const std::size_t start = pos_;
    // The whole JSON number, so that what is refused is named as written.
    if (peek() == '-') ++pos_;
    while (pos_ < text_.size() &&
           ((text_[pos_] >= '0' && text_[pos_] <= '9') || text_[pos_] == '.' ||
            text_[pos_] == 'e' || text_[pos_] == 'E' || text_[pos_] == '+' || text_[pos_] == '-')) {
      ++pos_;
    }
    const std::string_view number = text_.substr(start, pos_ - start);
    const auto out_of_range = [&] {
      // A refused number is named as written, but not at any length.
      const std::string_view shown = number.substr(0, 40);
      fail(line, where,
           fmt::format("expected a whole number from 0 to {}, found {}{}", max, shown,
                       shown.size() < number.size() ? "..." : ""));
    };
    if (number.empty() || number.front() == '-') out_of_range();
    if (number.size() > 1 && number.front() == '0') out_of_range();
    std::uint64_t v = 0;
    for (const char c : number) {
      if (c < '0' || c > '9') out_of_range();
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
      if (v > max) out_of_range();
    }
    return v;
  }

  bool read_bool(const Where& where) {
    expect_kind(where, Kind::kBool);
    if (text_.substr(pos_, 4) == "true") {
      pos_ += 4;
      return true;
    }
    pos_ += 5;  // "false", which peek_kind found
    return false;
  }

  void expect_kind(const Where& where, Kind wanted) {
    const Kind found = peek_kind();
    if (found == wanted) return;
    if (found == Kind::kNone && pos_ < text_.size()) fail_here(where, "expected a JSON value");
    fail_here(where, fmt::format("expected {}, found {}", kind_name(wanted), kind_name(found)));
  }

  Kind peek_kind() const {
    if (pos_ >= text_.size()) return Kind::kNone;
    const char c = text_[pos_];
    if (c == '"') return Kind::kString;
    if (c == '{') return Kind::kObject;
    if (c == '[') return Kind::kArray;
    if (c == '-' || (c >= '0' && c <= '9')) return Kind::kNumber;
    if (text_.substr(pos_, 4) == "true" || text_.substr(pos_, 5) == "false") return Kind::kBool;
    if (text_.substr(pos_, 4) == "null") return Kind::kNull;
    return Kind::kNone;
  }

  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  bool take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // JSON's whitespace; a line ends at each LF (so CRLF counts once). Most
  // calls find none, and return at once.
  [[gnu::always_inline]] void skip_space() {
    if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > ' ') return;
    skip_space_run();
  }
  void skip_space_run() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n') {
        ++line_;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++pos_;
    }
  }

  [[noreturn]] void fail_here(const Where& where, std::string message) {
    if (pos_ >= text_.size() && message.rfind("expected", 0) == 0) {
      message = "the document ends early: " + message;
    }
    fail(line_, where, std::move(message));
  }

  [[noreturn]] static void fail(std::size_t line, const Where& where, std::string message) {
    throw Refusal{DocumentError{line, where.text(), std::move(message)}};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t missing_padding_line_ = 0;
  // A field name that had to be decoded.
  std::string key_;
  ChatPoseDocument doc_;
};

}  // namespace

DocumentError ChatPoseDocument::error_at(EncodeError::List list, std::size_t index,
                                         std::string_view field, std::string message) const {
  const std::vector<std::size_t>& lines =
      list == EncodeError::List::kChatPoseHash ? chat_pose_lines : chat_emote_lines;
  const std::string_view name = EncodeError{list, 0, {}, {}}.list_name();
  if (list == EncodeError::List::kTable)
    return DocumentError{1, std::string(field), std::move(message)};
  const std::size_t line = index < lines.size() ? lines[index] : (lines.empty() ? 1 : lines.back());
  std::string path = fmt::format("{}[{}]", name, index);
  if (!field.empty()) path = fmt::format("{}.{}", path, field);
  return DocumentError{line, std::move(path), std::move(message)};
}

Expected<utils::ByteBuffer, DocumentError> ChatPoseDocument::encode() const {
  auto bytesOrErr = table.encode();
  if (!bytesOrErr) {
    const EncodeError& e = bytesOrErr.error();
    return tl::make_unexpected(error_at(e.list, e.index, e.field, e.message));
  }
  return std::move(*bytesOrErr);
}

Expected<ChatPoseDocument, DocumentError> read_document(std::string_view text) {
  try {
    return Reader(text).document();
  } catch (const Refusal& refusal) {
    return tl::make_unexpected(refusal.error);
  }
}

}  // namespace brindlecot_dat::file_type::chat_pose_table
