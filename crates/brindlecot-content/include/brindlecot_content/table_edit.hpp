// SPDX-License-Identifier: MIT
// The way back from an edited chat pose table to its bytes, guarded: what
// the encoder wrote is decoded again, exactly as the catalog is read, and
// must give the catalog the edited table describes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "brindlecot_content/export.hpp"
#include "brindlecot_dat/byte_buffer.hpp"
#include "brindlecot_dat/expected.hpp"
#include "brindlecot_dat/file_type/chat_pose_document.hpp"
#include "brindlecot_dat/file_type/chat_pose_table_edit.hpp"

namespace brindlecot_content::soul_emote {

using brindlecot_dat::file_type::chat_pose_table::ChatPoseDocument;
using brindlecot_dat::file_type::chat_pose_table::DocumentError;
using brindlecot_dat::file_type::chat_pose_table::EditableChatPoseTable;
using brindlecot_dat::file_type::chat_pose_table::EncodeError;

// Decodes `bytes` as the catalog tool does and compares the catalog they
// give with the one `table` describes (its entries not marked discarded):
// the counts, every token's pose, every pose's two texts. None when they
// agree; else the first entry that differs, and how. When they agree and
// `without_emotes` is given, it receives the entries of chat_pose_hash (not
// discarded) whose pose no entry of chat_emote_hash has, which the catalog
// shows without texts.
[[nodiscard]] BRINDLECOT_CONTENT_EXPORT std::optional<EncodeError> check_encoded(
    const EditableChatPoseTable& table, std::span<const std::uint8_t> bytes,
    std::vector<std::size_t>* without_emotes = nullptr);

// The table's bytes, encoded and then checked as above.
[[nodiscard]] BRINDLECOT_CONTENT_EXPORT
    brindlecot_dat::Expected<brindlecot_dat::utils::ByteBuffer, EncodeError>
    encode_checked(const EditableChatPoseTable& table,
                   std::vector<std::size_t>* without_emotes = nullptr);

// The same for a document: a failure names the entry's line.
[[nodiscard]] BRINDLECOT_CONTENT_EXPORT
    brindlecot_dat::Expected<brindlecot_dat::utils::ByteBuffer, DocumentError>
    encode_checked(const ChatPoseDocument& document,
                   std::vector<std::size_t>* without_emotes = nullptr);

}  // namespace brindlecot_content::soul_emote
