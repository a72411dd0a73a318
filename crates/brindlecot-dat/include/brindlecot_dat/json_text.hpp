// SPDX-License-Identifier: MIT
// Texts written as JSON strings, as every JSON this project writes them: the
// tools' output and the chat pose table's document alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "brindlecot_dat/export.hpp"

namespace brindlecot_dat::utils {

// True for the code points that could act on a terminal: C0 controls, DEL,
// C1 controls, and the bidirectional embedding, override and isolate
// characters.
[[nodiscard]] BRINDLECOT_DAT_EXPORT bool acts_on_terminal(std::uint32_t code_point) noexcept;

// True for the code points a terminal shows as nothing, which could hide
// or disguise what surrounds them: the zero-width characters and joiners,
// the left-to-right, right-to-left and Arabic letter marks, the line and
// paragraph separators, the invisible operators and the zero-width
// no-break space.
[[nodiscard]] BRINDLECOT_DAT_EXPORT bool hidden_on_terminal(std::uint32_t code_point) noexcept;

// Appends `text` as a JSON string, quotes included. Quotes, backslashes and
// C0 controls are escaped as JSON requires (\b \f \n \r \t, else \u00xx);
// every other character that could act on a terminal (DEL, the C1
// controls, the bidirectional formatting characters) is escaped too, in
// JSON's own \uxxxx form, so that JSON is safe to show on a terminal and
// still decodes to the same text. For a terminal, the characters it would
// show as nothing (hidden_on_terminal) are escaped too. Bytes that are not
// UTF-8 become U+FFFD.
BRINDLECOT_DAT_EXPORT void append_json_string(std::string& out, std::string_view text,
                                              bool terminal = false);

}  // namespace brindlecot_dat::utils
