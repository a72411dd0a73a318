// SPDX-License-Identifier: MIT
// Decoding of client data text to UTF-8.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include "brindlecot_dat/export.hpp"

namespace brindlecot_dat::utils {

// Decodes client data text: a UTF-8 or UTF-16 byte-order mark selects that
// encoding, otherwise windows-1252; malformed input becomes U+FFFD.
BRINDLECOT_DAT_EXPORT std::string decode_client_text(std::span<const std::uint8_t> bytes);
// The same text in one block allocated from `memory` (byte-aligned), which
// keeps it; windows-1252 text is sized in one pass and converted straight
// into its block, so it costs its UTF-8 length once, whatever its bytes.
BRINDLECOT_DAT_EXPORT std::string_view decode_client_text_into(std::span<const std::uint8_t> bytes,
                                                               std::pmr::memory_resource& memory);
// What decode_client_text gives, as a view of the bytes themselves, when it
// is a run of them: ASCII without a mark, or valid UTF-8 after a UTF-8 mark.
// None when the text must be converted. Most client text is ASCII, so most
// texts need no copy at all.
BRINDLECOT_DAT_EXPORT std::optional<std::string_view> client_text_as_stored(
    std::span<const std::uint8_t> bytes) noexcept;

// True when every byte of the text is ASCII, which is then its own
// windows-1252 and its own UTF-8.
[[nodiscard]] BRINDLECOT_DAT_EXPORT bool is_ascii(std::string_view text) noexcept;

// Appends the bytes that store `text` (valid UTF-8) in client data: its
// windows-1252 bytes when they decode to exactly that text, otherwise a
// UTF-8 byte-order mark and the text itself. The empty text adds nothing.
BRINDLECOT_DAT_EXPORT void append_client_text(std::vector<std::uint8_t>& out,
                                              std::string_view text);

}  // namespace brindlecot_dat::utils
