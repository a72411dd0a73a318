// SPDX-License-Identifier: MIT
// The chat pose table's way out to a document and back, both ways, from one
// input read twice: as the bytes of a table file and as a document's text.
//
// Bytes -> document -> bytes: a table that decodes reads as the editable
// value, or fails with the decoder's own error; that value holds the
// decoder's maps and marks exactly the entries it drops; it encodes to the
// input, checked or not; its document reads back as the same value and
// encodes to the input too; and the document made again from those bytes is
// the same text.
//
// Document -> bytes -> document, for that document, for the same table with
// nothing kept beside its texts (each then encoded afresh, as after an edit),
// and for the input as a text: any text is read or refused with a line
// inside it, never anything else; one made from a table always reads and
// encodes. A document read holds what a general JSON parser finds in the
// same text. When it encodes, the guarded encoder agrees (same bytes, or the
// same error); the bytes decode to its texts, marks and fields in order; and
// the document of those bytes reads again and encodes to the same bytes, its
// own normal form.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "brindlecot_content/table_edit.hpp"
#include "brindlecot_dat/file_type/chat_pose_document.hpp"
#include "brindlecot_dat/file_type/chat_pose_table.hpp"
#include "brindlecot_dat/file_type/chat_pose_table_edit.hpp"
#include "fuzz_support.hpp"

namespace {

namespace cpt = brindlecot_dat::file_type::chat_pose_table;
using brindlecot_content::soul_emote::check_encoded;
using brindlecot_content::soul_emote::encode_checked;
using brindlecot_dat::utils::ByteBuffer;
using brindlecot_dat::utils::ByteCursor;
using cpt::ChatPoseDocument;
using cpt::ChatPoseTable;
using cpt::EditableChatPoseTable;
using cpt::EditableString;

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The decoder's rule, read from the other end: an entry is dropped when its
// key comes again later in its list.
template <class Entries, class Key>
void check_marks(const Entries& entries, Key key) {
  std::set<std::string_view> later;
  for (std::size_t i = entries.size(); i-- > 0;) {
    FUZZ_CHECK(entries[i].discarded == !later.insert(key(entries[i])).second);
  }
}

// The entries kept hold exactly the decoder's maps.
void check_holds_table(const EditableChatPoseTable& edit, const ChatPoseTable& table) {
  FUZZ_CHECK(edit.id == table.id);
  std::unordered_map<std::string, std::string> poses;
  for (const auto& e : edit.chat_pose_entries) {
    if (!e.discarded) FUZZ_CHECK(poses.emplace(e.token.text, e.pose.text).second);
  }
  FUZZ_CHECK(poses == table.chat_pose_hash);
  std::unordered_map<std::string, cpt::ChatEmoteData> emotes;
  for (const auto& e : edit.chat_emote_entries) {
    if (e.discarded) continue;
    FUZZ_CHECK(emotes.emplace(e.pose.text, cpt::ChatEmoteData{e.my_emote.text, e.other_emote.text})
                   .second);
  }
  FUZZ_CHECK(emotes == table.chat_emote_hash);
  check_marks(edit.chat_pose_entries,
              [](const auto& e) -> std::string_view { return e.token.text; });
  check_marks(edit.chat_emote_entries,
              [](const auto& e) -> std::string_view { return e.pose.text; });
}

// Hexadecimal as JSON text holds it, either case, read here on its own.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]);
    const int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

// A member that holds bytes: absent is none.
std::optional<std::vector<std::uint8_t>> json_bytes(const nlohmann::json& object,
                                                    const std::string& name) {
  const auto at = object.find(name);
  if (at == object.end()) return std::nullopt;
  FUZZ_CHECK(at->is_string());
  auto bytes = from_hex(at->get_ref<const std::string&>());
  FUZZ_CHECK(bytes.has_value());
  return bytes;
}

const nlohmann::json& json_member(const nlohmann::json& object, const std::string& name) {
  const auto at = object.find(name);
  FUZZ_CHECK(at != object.end());
  return *at;
}

std::uint64_t json_number(const nlohmann::json& object, const std::string& name) {
  const auto at = object.find(name);
  if (at == object.end()) return 0;
  FUZZ_CHECK(at->is_number_unsigned());
  return at->get<std::uint64_t>();
}

void check_json_field(const nlohmann::json& entry, const std::string& name,
                      const EditableString& s) {
  const nlohmann::json& text = json_member(entry, name);
  FUZZ_CHECK(text.is_string() && text.get_ref<const std::string&>() == s.text);
  FUZZ_CHECK(json_bytes(entry, name + "_bytes").value_or(std::vector<std::uint8_t>()) == s.stored);
  FUZZ_CHECK(same_bytes(json_bytes(entry, name + "_padding").value_or(std::vector<std::uint8_t>()),
                        s.padding.span()));
}

bool json_discarded(const nlohmann::json& entry) {
  const auto at = entry.find("discarded");
  if (at == entry.end()) return false;
  FUZZ_CHECK(at->is_boolean());
  return at->get<bool>();
}

// The reader's document against a general parser's reading of the same
// text: the JSON is valid, and every member means what the reader took.
void check_against_json(std::string_view text, const EditableChatPoseTable& table) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  FUZZ_CHECK(!doc.is_discarded() && doc.is_object());
  const nlohmann::json& format = json_member(doc, "format");
  FUZZ_CHECK(format.is_string() && format.get_ref<const std::string&>() == cpt::kDocumentFormat);
  FUZZ_CHECK(json_number(doc, "version") == cpt::kDocumentVersion);
  FUZZ_CHECK(json_number(doc, "id") == table.id);
  FUZZ_CHECK(json_number(doc, "chat_pose_word") == table.chat_pose_word);
  FUZZ_CHECK(json_number(doc, "chat_emote_word") == table.chat_emote_word);
  FUZZ_CHECK(json_number(doc, "missing_padding") == table.missing_padding);
  FUZZ_CHECK(json_bytes(doc, "trailing").value_or(std::vector<std::uint8_t>()) == table.trailing);
  const nlohmann::json& poses = json_member(doc, "chat_pose_hash");
  FUZZ_CHECK(poses.is_array() && poses.size() == table.chat_pose_entries.size());
  for (std::size_t i = 0; i < poses.size(); ++i) {
    const auto& e = table.chat_pose_entries[i];
    check_json_field(poses[i], "token", e.token);
    check_json_field(poses[i], "pose", e.pose);
    FUZZ_CHECK(json_discarded(poses[i]) == e.discarded);
  }
  const nlohmann::json& emotes = json_member(doc, "chat_emote_hash");
  FUZZ_CHECK(emotes.is_array() && emotes.size() == table.chat_emote_entries.size());
  for (std::size_t i = 0; i < emotes.size(); ++i) {
    const auto& e = table.chat_emote_entries[i];
    check_json_field(emotes[i], "pose", e.pose);
    check_json_field(emotes[i], "my_emote", e.my_emote);
    check_json_field(emotes[i], "other_emote", e.other_emote);
    FUZZ_CHECK(json_discarded(emotes[i]) == e.discarded);
  }
}

// The texts, marks and fields of a table encoded and decoded again: all that
// the bytes must keep whatever was written for them.
void check_same_content(const EditableChatPoseTable& a, const EditableChatPoseTable& b) {
  FUZZ_CHECK(a.id == b.id && a.chat_pose_word == b.chat_pose_word &&
             a.chat_emote_word == b.chat_emote_word && a.trailing == b.trailing);
  FUZZ_CHECK(a.chat_pose_entries.size() == b.chat_pose_entries.size() &&
             a.chat_emote_entries.size() == b.chat_emote_entries.size());
  for (std::size_t i = 0; i < a.chat_pose_entries.size(); ++i) {
    const auto& x = a.chat_pose_entries[i];
    const auto& y = b.chat_pose_entries[i];
    FUZZ_CHECK(x.token.text == y.token.text && x.pose.text == y.pose.text &&
               x.discarded == y.discarded);
  }
  for (std::size_t i = 0; i < a.chat_emote_entries.size(); ++i) {
    const auto& x = a.chat_emote_entries[i];
    const auto& y = b.chat_emote_entries[i];
    FUZZ_CHECK(x.pose.text == y.pose.text && x.my_emote.text == y.my_emote.text &&
               x.other_emote.text == y.other_emote.text && x.discarded == y.discarded);
  }
}

std::size_t line_count(std::string_view text) {
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// What a document must do besides what any text must.
struct Expectations {
  // Written by to_document from a decoded table: it reads and encodes.
  bool from_table = false;
  // The bytes it encodes to, when the table was written unchanged; its
  // text is then its own normal form.
  std::optional<std::span<const std::uint8_t>> bytes;
};

// Document -> bytes -> document.
void check_document(std::string_view text, const Expectations& expected) {
  auto docOrErr = cpt::read_document(text);
  FUZZ_CHECK(docOrErr.has_value() || !expected.from_table);
  if (!docOrErr) {
    const cpt::DocumentError& error = docOrErr.error();
    FUZZ_CHECK(!error.message.empty() && error.line >= 1 && error.line <= line_count(text));
    FUZZ_CHECK(!error.display().empty());
    return;
  }
  const ChatPoseDocument& doc = *docOrErr;
  FUZZ_CHECK(doc.chat_pose_lines.size() == doc.table.chat_pose_entries.size() &&
             doc.chat_emote_lines.size() == doc.table.chat_emote_entries.size());
  FUZZ_CHECK(std::is_sorted(doc.chat_pose_lines.begin(), doc.chat_pose_lines.end()) &&
             std::is_sorted(doc.chat_emote_lines.begin(), doc.chat_emote_lines.end()));
  check_against_json(text, doc.table);

  auto bytesOrErr = doc.encode();
  auto checkedOrErr = encode_checked(doc);
  FUZZ_CHECK(bytesOrErr.has_value() || !expected.from_table);
  if (!bytesOrErr) {
    const cpt::DocumentError& error = bytesOrErr.error();
    FUZZ_CHECK(!error.message.empty() && error.line >= 1 && error.line <= line_count(text));
    // The guard encodes first, so it refuses with the encoder's own words.
    FUZZ_CHECK(!checkedOrErr.has_value() && checkedOrErr.error() == error);
    return;
  }
  const std::span<const std::uint8_t> bytes = bytesOrErr->span();
  if (expected.bytes) FUZZ_CHECK(same_bytes(bytes, *expected.bytes));
  // What the encoder wrote decodes, as the catalog reads it, to the table.
  FUZZ_CHECK(checkedOrErr.has_value() && same_bytes(checkedOrErr->span(), bytes));
  FUZZ_CHECK(!check_encoded(doc.table, bytes).has_value());

  ByteCursor cursor{ByteBuffer(bytes)};
  const auto decoded = ChatPoseTable::decode(cursor);
  FUZZ_CHECK(decoded.has_value());
  auto again = EditableChatPoseTable::read(bytes);
  FUZZ_CHECK(again.has_value());
  check_holds_table(*again, *decoded);
  check_same_content(doc.table, *again);

  // The document of those bytes: read back, it is the same value, gives the
  // same text again, and encodes to the same bytes.
  const std::string normal = cpt::to_document(*again);
  if (expected.bytes) FUZZ_CHECK(normal == text);
  auto normalOrErr = cpt::read_document(normal);
  FUZZ_CHECK(normalOrErr.has_value() && normalOrErr->table == *again);
  FUZZ_CHECK(cpt::to_document(normalOrErr->table) == normal);
  const auto reencoded = normalOrErr->encode();
  FUZZ_CHECK(reencoded.has_value() && same_bytes(reencoded->span(), bytes));
}

// Bytes -> document -> bytes.
void check_table_bytes(std::span<const std::uint8_t> input) {
  ByteCursor cursor{ByteBuffer(input)};
  const auto decoded = ChatPoseTable::decode(cursor);
  auto editOrErr = EditableChatPoseTable::read(input);
  FUZZ_CHECK(editOrErr.has_value() == decoded.has_value());
  if (!decoded) {
    FUZZ_CHECK(editOrErr.error().display() == decoded.error().display());
    return;
  }
  const EditableChatPoseTable& edit = *editOrErr;
  check_holds_table(edit, *decoded);

  const auto encoded = edit.encode();
  FUZZ_CHECK(encoded.has_value() && same_bytes(encoded->span(), input));
  FUZZ_CHECK(!check_encoded(edit, input).has_value());
  const auto checked = encode_checked(edit);
  FUZZ_CHECK(checked.has_value() && same_bytes(checked->span(), input));

  const std::string document = cpt::to_document(edit);
  const auto readOrErr = cpt::read_document(document);
  FUZZ_CHECK(readOrErr.has_value() && readOrErr->table == edit);
  check_document(document, Expectations{true, input});

  // The same texts with nothing kept, as an edit leaves a field: each is
  // encoded afresh, which must still give the table's texts back.
  EditableChatPoseTable plain = edit;
  const auto forget = [](EditableString& s) {
    s.stored.clear();
    s.padding.clear();
  };
  for (auto& e : plain.chat_pose_entries) {
    forget(e.token);
    forget(e.pose);
  }
  for (auto& e : plain.chat_emote_entries) {
    forget(e.pose);
    forget(e.my_emote);
    forget(e.other_emote);
  }
  check_document(cpt::to_document(plain), Expectations{true, std::nullopt});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  check_table_bytes(input);
  check_document(brindlecot_fuzz::as_text(input), Expectations{});
  return 0;
}
