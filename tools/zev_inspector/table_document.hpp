// SPDX-License-Identifier: MIT
// The one known type that has an editable form: the chat pose table as its
// JSON document. `decode`, `encode`, `extract --decode` and `pack` all go
// through here, so that each writes and reads the document alike.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "brindlecot_dat/byte_buffer.hpp"
#include "brindlecot_dat/expected.hpp"

namespace zev_inspector {

// The document's file name ends so, after the key's own name.
inline constexpr std::string_view kDocumentExtension = ".json";
// How the manifest names the form of a file written as its document.
inline constexpr std::string_view kDocumentForm = "document";
inline constexpr std::string_view kBytesForm = "bytes";

// Whether the key is the chat pose table's, the one type with a document.
[[nodiscard]] bool has_document_form(std::string_view label, std::uint32_t file_id) noexcept;

// The document of a chat pose table file, or why its bytes do not decode;
// `terminal` when it is to be shown on one.
[[nodiscard]] brindlecot_dat::Expected<std::string, std::string> document_of_table(
    std::span<const std::uint8_t> bytes, bool terminal = false);

// The table file a document describes, encoded and then decoded again as
// the catalog decodes it, which must give the catalog the document
// describes. A refusal is its reason ("line 3: chat_pose_hash[1].token:
// ..."). Each token whose pose has no texts in the document is passed to
// `warn`, worded likewise.
// The text is let go of once read, before the table is encoded and checked.
[[nodiscard]] brindlecot_dat::Expected<brindlecot_dat::utils::ByteBuffer, std::string>
table_of_document(brindlecot_dat::utils::ByteBuffer text,
                  const std::function<void(std::string)>& warn);

}  // namespace zev_inspector
