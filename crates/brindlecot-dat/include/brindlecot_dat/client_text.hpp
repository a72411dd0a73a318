// SPDX-License-Identifier: MIT
// Decoding of client data text to UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include "brindlecot_dat/export.hpp"

namespace brindlecot_dat::utils {

// Decodes client data text: a UTF-8 or UTF-16 byte-order mark selects that
// encoding, otherwise windows-1252; malformed input becomes U+FFFD.
BRINDLECOT_DAT_EXPORT std::string decode_client_text(std::span<const std::uint8_t> bytes);
// What decode_client_text gives, as a view of the bytes themselves, when it
// is a run of them: ASCII without a mark, or valid UTF-8 after a UTF-8 mark.
// None when the text must be converted. Most client text is ASCII, so most
// texts need no copy at all.
BRINDLECOT_DAT_EXPORT std::optional<std::string_view> client_text_as_stored(
    std::span<const std::uint8_t> bytes) noexcept;

}  // namespace brindlecot_dat::utils
