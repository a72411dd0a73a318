// SPDX-License-Identifier: MIT
#include "table_document.hpp"

#include <fmt/format.h>

#include "brindlecot_content/repository.hpp"
#include "brindlecot_content/table_edit.hpp"
#include "brindlecot_dat/file_type/chat_pose_document.hpp"
#include "brindlecot_dat/file_type/chat_pose_table_edit.hpp"

namespace zev_inspector {

namespace table = brindlecot_dat::file_type::chat_pose_table;

// Converts a chat pose table to its editable text and back, for the one key that has such a form.
// Reading goes from bytes to table to text; writing goes from text to parsed document to checked
// bytes. Both directions hand a failure back as a plain string, and warnings are given only once
// the encoding has succeeded.
bool has_document_form(std::string_view label, std::uint32_t file_id) noexcept {
  return label == brindlecot_content::repository::kChatPoseNamespace &&
         file_id == brindlecot_content::repository::kChatPoseFileId;
}

brindlecot_dat::Expected<std::string, std::string> document_of_table(
    std::span<const std::uint8_t> bytes, bool terminal) {
  auto tableOrErr = table::EditableChatPoseTable::read(bytes);
  if (!tableOrErr) {
    return tl::make_unexpected(
        fmt::format("does not decode as a chat pose table: {}", tableOrErr.error().cause_text()));
  }
  return table::to_document(*tableOrErr, terminal);
}

brindlecot_dat::Expected<brindlecot_dat::utils::ByteBuffer, std::string> table_of_document(
    brindlecot_dat::utils::ByteBuffer text, const std::function<void(std::string)>& warn) {
  // The parsed result must hold nothing that points into `text`, since that buffer is let go
  // before even the error is looked at.
  auto docOrErr = table::read_document(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  // The largest document is twice its table's bytes; it is not kept while
  // those are made and checked.
  text = {};
  if (!docOrErr) return tl::make_unexpected(docOrErr.error().display());
  const table::ChatPoseDocument& doc = *docOrErr;
  std::vector<std::size_t> without_emotes;
  auto bytesOrErr = brindlecot_content::soul_emote::encode_checked(doc, &without_emotes);
  if (!bytesOrErr) return tl::make_unexpected(bytesOrErr.error().display());
  // Each index counts from 0 and serves both the lookup and the position named in the warning: 1
  // is the second entry, shown as [1].
  for (const std::size_t i : without_emotes) {
    const auto& e = doc.table.chat_pose_entries[i];
    warn(doc.error_at(table::EncodeError::List::kChatPoseHash, i, "pose",
                      fmt::format("the token '{}' selects the pose '{}', which no entry of "
                                  "chat_emote_hash has; the catalog shows it without texts",
                                  e.token.text, e.pose.text))
             .display());
  }
  // `*bytesOrErr` is an lvalue, so without the move the table would be copied.
  return std::move(*bytesOrErr);
}

}  // namespace zev_inspector
