// SPDX-License-Identifier: MIT
// The chat pose table as a text document that a person edits in any text
// editor and a script edits with jq: UTF-8 JSON, both lists in the order the
// file holds them, one entry per line. It holds everything the editable
// value holds, so a document made from a table encodes to the same bytes,
// and a document made again from those bytes is the same text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "brindlecot_dat/byte_buffer.hpp"
#include "brindlecot_dat/expected.hpp"
#include "brindlecot_dat/export.hpp"
#include "brindlecot_dat/file_type/chat_pose_table_edit.hpp"

namespace brindlecot_dat::file_type::chat_pose_table {

// The document's "format" member.
inline constexpr std::string_view kDocumentFormat = "brindlecot chat pose table";
inline constexpr unsigned kDocumentVersion = 1;

// Where and why a document cannot be read or encoded: its line (from 1), the
// field as a path ("chat_pose_hash[3].token"; "" for the document itself),
// and the reason.
// Exported member by member: GCC takes no visibility after [[nodiscard]].
struct [[nodiscard]] DocumentError {
  std::size_t line = 0;
  std::string field;
  std::string message;

  // "line 3: chat_pose_hash[1].token: expected text, found a number".
  BRINDLECOT_DAT_EXPORT std::string display() const;
  friend bool operator==(const DocumentError&, const DocumentError&) = default;
};

// A document read: the table, and the line each entry starts on, so that a
// failure found later (in encoding, or in the check of what was encoded)
// still names its line.
struct BRINDLECOT_DAT_EXPORT ChatPoseDocument {
  EditableChatPoseTable table;
  std::vector<std::size_t> chat_pose_lines;
  std::vector<std::size_t> chat_emote_lines;

  // The error of an entry of `list` (its line, "list[index].field").
  DocumentError error_at(EncodeError::List list, std::size_t index, std::string_view field,
                         std::string message) const;
  // The table's bytes, or the encoder's refusal placed in the document.
  Expected<utils::ByteBuffer, DocumentError> encode() const;
};

// The document of a table: LF line endings and a final newline, the same
// bytes on every platform. For a terminal, the characters it would show as
// nothing are JSON escapes too (see append_json_string): the same document,
// in other bytes.
[[nodiscard]] BRINDLECOT_DAT_EXPORT std::string to_document(const EditableChatPoseTable& table,
                                                            bool terminal = false);

// Reads a document. Refuses, with the line and field: JSON that does not
// parse, a value of the wrong type, an unknown or repeated field, a lone
// surrogate, a number out of its range, bytes that are not hexadecimal.
[[nodiscard]] BRINDLECOT_DAT_EXPORT Expected<ChatPoseDocument, DocumentError> read_document(
    std::string_view text);

}  // namespace brindlecot_dat::file_type::chat_pose_table
